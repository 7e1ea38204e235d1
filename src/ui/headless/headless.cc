// The headless widgetset: a queue of test actions stands in for the message queue, scripted
// answers for the dialogs, and a light theme's values for the system colours (LightThemeColor).
// Nothing is drawn; the form peer (MakeStateOnlyPeer) only hands out a handle value.
#include "ui/headless/headless.h"

#include <chrono>
#include <thread>

#include "rtl/callback.h"
#include "ui/headless/windowless.h"

namespace ui::headless {

// Scripted answers and posted actions wait in first-in, first-out queues, and each dialog call
// takes the next answer after recording itself. Actions run one at a time on the caller's thread
// through RunOne, so an action can open dialogs, post more actions or pump again. The mouse
// helpers at the end skip the queue and call the form's input methods directly.
void THeadlessWidgetSet::AnswerDialog(TModalResult answer, rtl::TCallback<void()> while_open) {
    answers_.Push({answer, std::move(while_open)});
}

void THeadlessWidgetSet::AnswerFolderDialog(std::optional<std::string> folder) {
    folder_answers_.Push(std::move(folder));
}

std::unique_ptr<TFormPeer> THeadlessWidgetSet::CreateFormPeer(TForm&) {
    return MakeStateOnlyPeer();
}

bool THeadlessWidgetSet::RunOne() {
    if (queue_.Empty()) {
        return false;
    }
    // The action leaves the queue before it runs, since it may post or pump itself; called in
    // place, it could be moved or run twice.
    rtl::TCallback<void()> action = queue_.Take();
    action();
    return true;
}

bool THeadlessWidgetSet::HandleMessage() { return RunOne(); }

// Also runs actions posted during the loop, so one that always posts another would keep it from
// returning. Nested calls count too.
void THeadlessWidgetSet::ProcessMessages() {
    ++process_messages_calls_;
    while (RunOne()) {
    }
}

void THeadlessWidgetSet::WaitForMessages(std::uint32_t max_wait_ms) {
    // A queued action skips the wait; otherwise the sleep lasts the whole time.
    if (queue_.Empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(max_wait_ms));
    }
}

TModalResult THeadlessWidgetSet::MessageDlg(TForm*, const std::string& title,
                                            const std::string& text, TMsgDlgType type,
                                            TMsgDlgButtons buttons) {
    dialogs_.push_back({title, text, type, buttons});
    if (answers_.Empty()) {
        ++unanswered_;
        return mrCancel;
    }
    // Taken before while_open runs, so a dialog opened inside it gets the next answer: with mrYes
    // then mrNo queued, the inner one returns mrNo and the outer mrYes.
    TAnswer answer = answers_.Take();
    if (answer.while_open) {
        answer.while_open();
    }
    return answer.result;
}

// `directory` changes only when a folder was scripted; an empty script and a scripted nullopt both
// return false and leave it alone.
bool THeadlessWidgetSet::SelectDirectory(TForm*, const std::string& caption,
                                         const std::string& initial_dir, std::string& directory) {
    folder_dialogs_.push_back({caption, initial_dir});
    if (folder_answers_.Empty()) {
        return false;
    }
    std::optional<std::string> answer = folder_answers_.Take();
    if (!answer) {
        return false;
    }
    directory = std::move(*answer);
    return true;
}

bool THeadlessWidgetSet::OpenURL(const std::string& url) {
    opened_urls_.push_back(url);
    return true;
}

// Replacing in place keeps one entry per index, so the first match in SystemColor is the latest
// value.
void THeadlessWidgetSet::SetSystemColor(int index, std::uint32_t rgb) {
    for (auto& [set_index, set_rgb] : system_colors_) {
        if (set_index == index) {
            set_rgb = rgb;
            return;
        }
    }
    system_colors_.emplace_back(index, rgb);
}

std::uint32_t THeadlessWidgetSet::SystemColor(int index) {
    for (const auto& [set_index, set_rgb] : system_colors_) {
        if (set_index == index)
            return set_rgb;
    }
    return LightThemeColor(index);
}

void THeadlessWidgetSet::ShowException(TForm*, const std::string&, const std::string& message) {
    errors_.push_back(message);
}

TPoint ScreenPoint(const TForm& form, int x, int y) { return {form.Left() + x, form.Top() + y}; }

// The control must have a parent. Halves round down: Left 10 and Width 25 give 22.
TPoint CenterOf(const TControl& control) {
    const TForm& form = *control.Parent();
    return ScreenPoint(form, control.Left() + control.Width() / 2,
                       control.Top() + control.Height() / 2);
}

void MouseDown(TForm& form, TPoint screen, TMouseButton button) {
    form.InputMouseDown(button, {}, screen.X - form.Left(), screen.Y - form.Top());
}

void MouseMove(TForm& form, TPoint screen) {
    form.InputMouseMove({}, screen.X - form.Left(), screen.Y - form.Top());
}

void MouseUp(TForm& form, TPoint screen, TMouseButton button) {
    form.InputMouseUp(button, {}, screen.X - form.Left(), screen.Y - form.Top());
}

void MouseClick(TForm& form, TPoint screen, TMouseButton button) {
    MouseDown(form, screen, button);
    // Converted again from the form's current position: if the press moved the form 10 right, the
    // release lands 10 further left in client coordinates.
    MouseUp(form, screen, button);
}

}  // namespace ui::headless
