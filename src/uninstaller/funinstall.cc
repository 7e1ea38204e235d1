// The uninstaller's window (see funinstall.h): its form description in the installer's
// colours, Remove and Cancel, and the removal's host (the bar, the current step, the stop).
#include "uninstaller/funinstall.h"

#include <utility>

#include "support/os_services.h"
#include "support/shell.h"
#include "support/text.h"
#include "ui/handler.h"

namespace uninstaller {

namespace {

using namespace ui;

// The installer's colours (0x00BBGGRR).
constexpr TColor kFrameOrange = 4227327;
constexpr TColor kButtonOrange = 21503;
constexpr TColor kAdministratorRed = 255;

bool ReleasedInside(const TComponent& sender, int x, int y) {
    const auto& control = static_cast<const TControl&>(sender);
    return support::PointInRect({x, y}, {0, 0, control.Width(), control.Height()});
}

std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

}  // namespace

TfrmUninstall::TfrmUninstall(TApplication& application) : TForm(application) {
    LoadFormDescription();
}

void TfrmUninstall::LoadFormDescription() {
    SetCaption("Uninstall");
    SetClientSize(560, 300);
    SetBorderStyle(bsNone);
    SetColor(clWhite);
    SetPosition(poScreenCenter);
    OnCloseQuery = Handler<&TfrmUninstall::FormCloseQuery>(this);
    const TFontArgs button_font{.color = clWhite, .height = 19, .style = {fsBold}};

    Shape1 = &Add<TShape>({
        .control = {.name = "Shape1", .bounds = {0, 0, 560, 300}, .align = alClient},
        .pen = {.color = kFrameOrange, .join_style = pjsMiter},
        .brush = {.color = clWhite},
    });
    shpRemove = &Add<TShape>({
        .control = {.name = "shpRemove",
                    .bounds = {32, 220, 240, 52},
                    .cursor = crHandPoint,
                    .on_mouse_up = Handler<&TfrmUninstall::shpRemoveMouseUp>(this)},
        .pen = {.style = psClear},
        .brush = {.color = kButtonOrange},
    });
    shpCancel = &Add<TShape>({
        .control = {.name = "shpCancel",
                    .bounds = {288, 220, 240, 52},
                    .cursor = crHandPoint,
                    .on_mouse_up = Handler<&TfrmUninstall::shpCancelMouseUp>(this)},
        .pen = {.style = psClear},
        .brush = {.color = clSilver},
    });
    lblRemove = &Add<TLabel>({
        .control = {.name = "lblRemove",
                    .bounds = {32, 233, 240, 25},
                    .caption = "Remove",
                    .font = button_font,
                    .cursor = crHandPoint,
                    .on_click = Handler<&TfrmUninstall::lblRemoveClick>(this)},
        .alignment = taCenter,
        .auto_size = false,
    });
    lblCancel = &Add<TLabel>({
        .control = {.name = "lblCancel",
                    .bounds = {288, 233, 240, 25},
                    .caption = "Cancel",
                    .font = button_font,
                    .cursor = crHandPoint,
                    .on_click = Handler<&TfrmUninstall::lblCancelClick>(this)},
        .alignment = taCenter,
        .auto_size = false,
    });
    lblTitle = &Add<TLabel>({
        .control = {.name = "lblTitle",
                    .bounds = {32, 28, 496, 40},
                    .caption = "Remove?",
                    .font = {.color = clBlack, .height = 24, .style = {fsBold}}},
        .auto_size = false,
        .layout = tlBottom,
    });
    lblFolder = &Add<TLabel>({
        .control = {.name = "lblFolder",
                    .bounds = {32, 80, 496, 40},
                    .caption = "",
                    .font = {.color = clGray, .height = 15, .style = {fsBold}}},
        .auto_size = false,
    });
    lblProgress = &Add<TLabel>({
        .control = {.name = "lblProgress",
                    .bounds = {32, 140, 496, 18},
                    .caption = "Removing . . .",
                    .visible = false},
        .auto_size = false,
    });
    prbProgress = &Add<TProgressBar>({
        .control = {.name = "prbProgress", .bounds = {32, 164, 496, 28}, .visible = false},
    });
}

void TfrmUninstall::Prepare(const TInstallRecord& record, app::TInstallLog& log,
                            TProgramsHolding programs_holding, bool silent) {
    record_ = record;
    log_ = &log;
    programs_holding_ = std::move(programs_holding);
    silent_ = silent;
    const std::string name = record.display_name.empty() ? record.title : record.display_name;
    const std::string version = Trimmed(record.version);
    lblTitle->SetCaption(
        support::Concat({"Remove ", name, version.empty() ? "" : " ", version, "?"}));
    lblFolder->SetCaption("from " + record.folder);
    SetCaption("Uninstall " + name);
    bool administrator = false;
    try {
        administrator = support::IsAdmin();
    } catch (...) {
        // Unknown: the colours of anybody else.
    }
    if (administrator) {
        // As the installer shows it: an administrator's window is framed in red.
        Shape1->Pen().SetColor(kAdministratorRed);
        shpRemove->Brush().SetColor(kAdministratorRed);
    }
}

int TfrmUninstall::RunSilent() {
    RunRemoval();
    return ExitCode;
}

void TfrmUninstall::RunRemoval() {
    if (Removing || Finished || log_ == nullptr) {
        return;
    }
    if (!FilesFree()) {
        return;
    }
    Removing = true;
    lblRemove->SetCaption("Removing . . .");
    lblCancel->SetCaption("Stop");
    lblProgress->SetVisible(true);
    prbProgress->SetVisible(true);
    Result = RemoveRecordedInstallation(record_, *this, *log_);
    ExitCode = Result.exit_code;
    Removing = false;
    Finished = true;
    lblProgress->SetCaption(Result.complete() ? "Removed" : "Not everything was removed");
    lblRemove->SetCaption(Result.complete() ? "Removed" : "Not complete");
    lblCancel->SetCaption("Close");
    if (!silent_) {
        MessageDlg(ResultText(record_, Result), Result.complete() ? mtInformation : mtWarning,
                   {mbOK});
        Application().Terminate();
    }
}

bool TfrmUninstall::FilesFree() {
    bool closed = false;
    for (;;) {
        const std::vector<TFileInUse> in_use = RecordedFilesInUse(record_);
        if (in_use.empty()) {
            return true;
        }
        std::vector<std::string> files;
        for (const TFileInUse& file : in_use) {
            log_->Line({"in use: ", file.text});
            files.push_back(file.path);
        }
        if (!silent_) {
            log_->Line({"message: ", in_use.front().text});
            if (MessageDlg(in_use.front().text, mtWarning, {mbRetry, mbCancel}) == mrRetry) {
                continue;
            }
        } else if (CloseApplications && !closed) {
            closed = true;
            log_->Line(support::OsServices().CloseProgramsUsing(files)
                           ? std::string("asked the programs that hold the files to close")
                           : std::string("the programs that hold the files cannot be closed"));
            continue;
        } else {
            if (closed) {
                log_->Line("the programs that hold the files did not close");
            }
            ExitCode = kExitFilesInUse;
        }
        log_->Line("files in use: nothing was removed");
        return false;
    }
}

void TfrmUninstall::Progress(std::size_t done, std::size_t total) {
    prbProgress->SetPosition(total == 0 ? 100 : static_cast<int>(done * 100 / total));
    Application().ProcessMessages();  // Stop and a close request get their answer here
}

std::vector<std::string> TfrmUninstall::ProgramsHolding(const std::string& file) {
    return programs_holding_ ? programs_holding_(file) : std::vector<std::string>();
}

std::string TfrmUninstall::ResultText(const TInstallRecord& record, const TRemovalResult& result) {
    const std::string name = record.display_name.empty() ? record.title : record.display_name;
    const std::vector<std::string> stayed = result.Stayed();
    std::string text;
    switch (result.exit_code) {
        case kExitRemoved:
            text = name + " has been removed.";
            if (!stayed.empty()) {
                text += "\rThese stay, as they are not the installation's:";
            }
            break;
        case kExitFilesInUse:
            text = support::Concat(
                {name,
                 " was not removed completely: some files could not be deleted. Close the "
                 "programs that use them and remove ",
                 name, " again."});
            break;
        default:
            text = support::Concat(
                {"The removal of ", name, " was stopped. Remove it again to finish."});
            break;
    }
    for (std::size_t i = 0; i < stayed.size() && i < kMostListed; ++i) {
        text += "\r" + stayed[i];
    }
    if (stayed.size() > kMostListed) {
        text += "\r... and " + std::to_string(stayed.size() - kMostListed) + " more.";
    }
    return text;
}

void TfrmUninstall::lblRemoveClick(TComponent&) { RunRemoval(); }

void TfrmUninstall::lblCancelClick(TComponent&) {
    if (Removing) {
        StopRequested = true;
        return;
    }
    Close();
}

void TfrmUninstall::shpRemoveMouseUp(TComponent& sender, TMouseButton, TShiftState, int x, int y) {
    if (ReleasedInside(sender, x, y)) {
        lblRemoveClick(sender);
    }
}

void TfrmUninstall::shpCancelMouseUp(TComponent& sender, TMouseButton, TShiftState, int x, int y) {
    if (ReleasedInside(sender, x, y)) {
        lblCancelClick(sender);
    }
}

void TfrmUninstall::FormCloseQuery(TComponent&, bool& can_close) {
    if (Removing) {
        // The removal stops at its next step and the window closes once it has returned.
        StopRequested = true;
        can_close = false;
        return;
    }
    can_close = true;
}

}  // namespace uninstaller
