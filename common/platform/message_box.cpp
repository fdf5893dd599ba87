#include "common/platform/message_box.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/platform/console.h"

namespace tw::platform {

namespace {

// The test hook's state; boxes may be asked for from worker threads.
std::mutex hookMutex;
std::optional<BoxButton> nextAnswer;
std::optional<ShownBox> lastBox;
int boxCount = 0;

// Records the box and tells whether the hook answers it.
bool recordAndTakeAnswer(std::string_view title, std::string_view text, BoxIcon icon) {
    std::lock_guard lock(hookMutex);
    lastBox = ShownBox{std::string(title), std::string(text), icon, {BoxButton::Ok}};
    ++boxCount;
    const bool answered = nextAnswer.has_value();
    nextAnswer.reset();
    return answered;
}

}  // namespace

void showMessageBox(std::string_view title, std::string_view text, BoxIcon icon) {
    // One write, so that lines of several threads never mix.
    std::string line;
    line.reserve(title.size() + text.size() + 3);
    line.append(title).append(": ").append(text).append("\n");
    writeToStandardError(line);
    if (recordAndTakeAnswer(title, text, icon)) return;
    const char* quiet = std::getenv("TELLWICK_NONINTERACTIVE");
    if (quiet && std::strcmp(quiet, "1") == 0) return;
    displayMessageBox(std::string(title), std::string(text), icon);
}

void setNextAnswer(BoxButton answer) {
    std::lock_guard lock(hookMutex);
    nextAnswer = answer;
}

std::optional<ShownBox> lastShown() {
    std::lock_guard lock(hookMutex);
    return lastBox;
}

int shownBoxCount() {
    std::lock_guard lock(hookMutex);
    return boxCount;
}

void clearShownBoxes() {
    std::lock_guard lock(hookMutex);
    lastBox.reset();
    boxCount = 0;
    nextAnswer.reset();
}

}  // namespace tw::platform
