/*
 * Shows a choice parameter as a plate and lets the user change it from a popup menu. Mouse,
 * keyboard and screen reader all meet in showMenu, and the menu's result goes to menuFinished.
 * That method does not touch the shown index: it sets the parameter through the attachment, whose
 * callback updates the index, repaints and notifies screen readers. Changes made by the host come
 * back along the same path.
 */
#include "ui/MetalSelect.h"

#include "ui/UiTheme.h"

#include <cmath>

namespace feedback::ui
{
namespace
{
constexpr float kLeftMargin = 14.0f;
constexpr float kArrowMargin = 28.0f;
constexpr float kMinimumWidth = 150.0f;

juce::Font selectFont()
{
    return theme::font(11.0f, theme::Weight::Regular, 0.14f);
}
} // namespace

MetalSelect::MetalSelect(juce::AudioParameterChoice& param, juce::UndoManager* undoManager)
    : parameter(param)
    , attachment(
          param,
          [this](float value)
          {
              // Rounds and clamps the plain value to a valid index: with four choices 1.9 becomes
              // 2 and 7 becomes 3. The inner max keeps the upper limit at 0 when there are no
              // choices.
              index = juce::jlimit(0, std::max(0, parameter.choices.size() - 1),
                                   juce::roundToInt(value));
              repaint();
              // There is no handler while the control has no window, so the pointer has to be
              // checked.
              if (auto* handler = getAccessibilityHandler())
                  handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
          },
          undoManager)
{
    setTitle(param.getName(64));
    // The attachment reports later changes by itself but not the present value; without this the
    // plate would show choice 0 until the first change. It belongs in the body, since index is
    // initialised after attachment.
    attachment.sendInitialUpdate();
}

MetalSelect::~MetalSelect() = default;

// Measured in capitals because paint draws capitals. A widest text of 120 gives 120 + 14 + 28 =
// 162, while 90 gives 132 and is raised to 150.
float MetalSelect::preferredWidth() const
{
    const auto f = selectFont();
    float widest = 0.0f;
    for (const auto& choice : parameter.choices)
        widest = std::max(widest, theme::textWidth(f, choice.toUpperCase()));
    return std::max(std::ceil(widest + kLeftMargin + kArrowMargin), kMinimumWidth);
}

juce::PopupMenu MetalSelect::buildMenu() const
{
    juce::PopupMenu menu;
    // Item ids start at 1 because a dismissed menu reports 0; menuFinished takes the 1 off again,
    // so result 3 selects choice 2.
    for (int i = 0; i < parameter.choices.size(); ++i)
        menu.addItem(i + 1, parameter.choices[i].toUpperCase(), true, i == index);
    return menu;
}

void MetalSelect::menuFinished(int result)
{
    if (result > 0)
        attachment.setValueAsCompleteGesture(static_cast<float>(result - 1));
}

// Opens on the press itself, without waiting for the release.
void MetalSelect::mouseDown(const juce::MouseEvent&)
{
    showMenu();
}

bool MetalSelect::keyPressed(const juce::KeyPress& key)
{
    if (!isActivationKey(key))
        return false;
    keyboardUsed();
    showMenu();
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> MetalSelect::createAccessibilityHandler()
{
    // Read as its title and the choice it shows; pressing it opens the menu.
    class Choice : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit Choice(const MetalSelect& owner)
            : select(owner)
        {
        }
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override
        {
            return select.parameter.choices[select.index];
        }
        // Does nothing, in line with isReadOnly: the choice is changed through the menu.
        void setValueAsString(const juce::String&) override {}

    private:
        const MetalSelect& select;
    };
    const auto open = [this] { showMenu(); };
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::comboBox,
        juce::AccessibilityActions{}
            .addAction(juce::AccessibilityActionType::press, open)
            .addAction(juce::AccessibilityActionType::showMenu, open),
        juce::AccessibilityHandler::Interfaces{std::make_unique<Choice>(*this)});
}

void MetalSelect::showMenu()
{
    // The menu can outlive the control, so its callback checks first.
    buildMenu().showMenuAsync(juce::PopupMenu::Options()
                                  .withTargetComponent(this)
                                  .withMinimumWidth(getWidth())
                                  .withStandardItemHeight(22),
                              [safe = juce::Component::SafePointer<MetalSelect>(this)](int result)
                              {
                                  if (safe != nullptr)
                                      safe->menuFinished(result);
                              });
}

void MetalSelect::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const float x = b.getX();
    const float y = b.getY();
    const float w = b.getWidth();
    const float h = b.getHeight();
    theme::drawPlate(g, b);

    // With no choices the plate and arrow are still drawn, without text.
    if (juce::isPositiveAndBelow(index, parameter.choices.size()))
        theme::drawText(
            g, parameter.choices[index].toUpperCase(), selectFont(), theme::selectText,
            {x + kLeftMargin, y, std::max(0.0f, std::max(0.0f, w - kLeftMargin) - kArrowMargin), h},
            juce::Justification::centred);

    const float r = x + w;
    const float cy = y + h * 0.5f;
    juce::Path arrow;
    arrow.addTriangle(r - 17.5f, cy - 1.4f, r - 10.1f, cy - 1.4f, r - 13.8f, cy + 2.8f);
    g.setColour(juce::Colours::white.withAlpha(0.25f));
    // A faint white copy one pixel lower, drawn first, gives the arrow a lit lower edge.
    g.fillPath(arrow, juce::AffineTransform::translation(0.0f, 1.0f));
    g.setColour(theme::selectText);
    g.fillPath(arrow);

    paintFocusRing(g, b, 4.0f);
}
} // namespace feedback::ui
