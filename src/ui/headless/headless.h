// The headless widgetset: forms and controls as plain state, for tests. Its dialogs answer
// from a script the test sets up and are recorded; its message queue holds test actions
// (Post), which ProcessMessages runs, so a test can act in the middle of a handler that pumps
// messages exactly as a person at the window would. Errors that leave handlers are recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rtl/callback.h"
#include "ui/forms.h"
#include "ui/widgetset.h"

namespace ui::headless {

struct TDialogRecord {
    std::string title;
    std::string text;
    TMsgDlgType type;
    TMsgDlgButtons buttons;
};

struct TFolderDialogRecord {
    std::string caption;
    std::string initial_dir;
};

class THeadlessWidgetSet final : public TWidgetSet {
  public:
    // --- the script
    // Queues a test action; the next ProcessMessages (or the application's loop) runs it.
    // Actions run in order; an action may pump messages itself and so run later ones.
    void Post(rtl::TCallback<void()> action) { queue_.Push(std::move(action)); }
    std::size_t Pending() const { return queue_.Size(); }
    // The answers of the next message dialogs, in order. An optional action runs while the
    // dialog is "open", before it answers. A dialog without an answer gets mrCancel.
    void AnswerDialog(TModalResult answer, rtl::TCallback<void()> while_open = {});
    // The answers of the next folder dialogs: a folder, or nullopt for Cancel (the default).
    void AnswerFolderDialog(std::optional<std::string> folder);
    void SetSystemColor(int index, std::uint32_t rgb);
    void SetScreenRect(TRect screen) { screen_ = screen; }

    // --- the record
    const std::vector<TDialogRecord>& Dialogs() const { return dialogs_; }
    std::size_t UnansweredDialogs() const { return unanswered_; }
    const std::vector<TFolderDialogRecord>& FolderDialogs() const { return folder_dialogs_; }
    const std::vector<std::string>& OpenedUrls() const { return opened_urls_; }
    // The messages of the error reports (exceptions that left a handler).
    const std::vector<std::string>& Errors() const { return errors_; }
    // How often ProcessMessages ran (from the application or the pump).
    int ProcessMessagesCalls() const { return process_messages_calls_; }

    // --- TWidgetSet
    void Initialize() override { initialized_ = true; }
    bool Initialized() const { return initialized_; }
    std::unique_ptr<TFormPeer> CreateFormPeer(TForm& form) override;
    bool HandleMessage() override;
    void ProcessMessages() override;
    void WaitForMessages(std::uint32_t max_wait_ms) override;
    TModalResult MessageDlg(TForm* owner, const std::string& title, const std::string& text,
                            TMsgDlgType type, TMsgDlgButtons buttons) override;
    bool SelectDirectory(TForm* owner, const std::string& caption, const std::string& initial_dir,
                         std::string& directory) override;
    bool OpenURL(const std::string& url) override;
    std::uint32_t SystemColor(int index) override;
    void ShowException(TForm* owner, const std::string& title, const std::string& message) override;
    TRect ScreenRect() override { return screen_; }

  private:
    struct TAnswer {
        TModalResult result;
        rtl::TCallback<void()> while_open;
    };
    // Runs the next queued action; false when none is queued.
    bool RunOne();

    // First in, first out, over one vector (smaller code than std::deque's): the items taken
    // are passed by an index and dropped from the front once they are half of the vector.
    template <typename T>
    class TFifo {
      public:
        void Push(T item) { items_.push_back(std::move(item)); }
        bool Empty() const { return next_ == items_.size(); }
        std::size_t Size() const { return items_.size() - next_; }
        T Take() {
            T item = std::move(items_[next_++]);
            if (next_ == items_.size()) {
                items_.clear();
                next_ = 0;
            } else if (next_ >= 64 && next_ * 2 >= items_.size()) {
                items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(next_));
                next_ = 0;
            }
            return item;
        }

      private:
        std::vector<T> items_;
        std::size_t next_ = 0;
    };

    bool initialized_ = false;
    TFifo<rtl::TCallback<void()>> queue_;
    TFifo<TAnswer> answers_;
    TFifo<std::optional<std::string>> folder_answers_;
    std::vector<std::pair<int, std::uint32_t>> system_colors_;  // index, colour; a few
    TRect screen_{0, 0, 1920, 1080};
    std::vector<TDialogRecord> dialogs_;
    std::size_t unanswered_ = 0;
    std::vector<TFolderDialogRecord> folder_dialogs_;
    std::vector<std::string> opened_urls_;
    std::vector<std::string> errors_;
    int process_messages_calls_ = 0;
};

// Input as a person gives it, in screen coordinates: the form's position turns them into
// client coordinates, so a drag that moves the window is seen as it would be on a screen.
void MouseDown(TForm& form, TPoint screen, TMouseButton button = mbLeft);
void MouseMove(TForm& form, TPoint screen);
void MouseUp(TForm& form, TPoint screen, TMouseButton button = mbLeft);
// A press and release at one point.
void MouseClick(TForm& form, TPoint screen, TMouseButton button = mbLeft);
// The screen point at client point (x, y) of `form`.
TPoint ScreenPoint(const TForm& form, int x, int y);
// The screen point at the middle of `control`.
TPoint CenterOf(const TControl& control);

}  // namespace ui::headless
