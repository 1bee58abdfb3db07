#pragma once

#include <memory>

namespace feedback::test
{
// A bare Xvfb has no window manager, so the atoms a window manager would create do
// not exist, and the framework's X11 peer then queries a window's state with a null
// atom (a fatal BadAtom). Creating them up front gives editor windows a normal
// desktop. The returned handle keeps a connection open so the server does not reset
// and forget them; it is empty when there is no display.
std::shared_ptr<void> createWindowManagerAtoms();
} // namespace feedback::test
