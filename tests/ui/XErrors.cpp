#include <X11/Xlib.h>

namespace feedback::ui::test
{
namespace
{
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

// Inside a host the host owns the X error handler; a bare test process has
// Xlib's default one, which exits on the first harmless error a window
// without a window manager causes (pop-up menus ask for atoms no manager
// has defined).
void ignoreXErrors()
{
    XSetErrorHandler(ignoreError);
}
} // namespace feedback::ui::test
