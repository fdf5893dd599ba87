#pragma once
// Message boxes. Title and text always also go to standard error as "<title>: <text>"; with
// TELLWICK_NONINTERACTIVE=1 nothing is shown and the call returns at once, as if OK had been
// pressed. The box itself is drawn by the program's toolkit: Qt Widgets on Linux
// (tellwick_platform_qt), the system's own box on Windows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

enum class BoxIcon { None, Error, Warning, Information };
// The buttons a box can carry; every box of the programs has OK alone.
enum class BoxButton { Ok };

// Title and text in UTF-8; returns when the box has been answered.
void showMessageBox(std::string_view title, std::string_view text, BoxIcon icon = BoxIcon::None);

// What a box call asked for, whether it was shown, answered by the hook or kept quiet.
struct ShownBox {
    std::string title;
    std::string text;
    BoxIcon icon = BoxIcon::None;
    std::vector<BoxButton> buttons;
};

// Test hook: the next box is not shown but answered at once with `answer`, as if the user had
// pressed it (its standard-error line is still written). One box only; from any thread.
void setNextAnswer(BoxButton answer = BoxButton::Ok);
// The last box asked for since the start or the last clearShownBoxes(); nothing when none.
std::optional<ShownBox> lastShown();
// How many boxes were asked for since the start or the last clearShownBoxes().
int shownBoxCount();
void clearShownBoxes();

// The toolkit's part: draws the box and returns when it is answered. Each program's toolkit
// provides it (qt/message_box.cpp, win32/message_box.cpp); showMessageBox() alone calls it.
void displayMessageBox(const std::string& title, const std::string& text, BoxIcon icon);

}  // namespace tw::platform
