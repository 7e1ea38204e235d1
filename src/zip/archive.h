// The open archive and its catalog loading (ZIP application note): Zip64, self-extracting
// stubs, spanned and split sets. The records, items, name decoding and type detection it
// builds on have their own headers, included here for the archive's users.
// Everything read from an archive is untrusted: counts, sizes and offsets are checked against
// the real size of the data before anything is allocated from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "zip/archive_type.h"
#include "zip/catalog_records.h"
#include "zip/errors.h"
#include "zip/events.h"
#include "zip/file_writer.h"
#include "zip/items.h"
#include "zip/names.h"
#include "zip/outcome.h"
#include "zip/span_stream.h"
#include "zip/util/masks.h"
#include "zip/util/text_set.h"
#include "zip/worker_item.h"

namespace zip {

// Archives

// Judges the stored name of `item` for extraction and sets `relative` to the path below the
// extraction folder it is written to (its stored name with "\" separators, a folder's
// trailing "\" and one leading "\" removed). rfNone when the name stays inside that folder
// and means the same file on every platform; otherwise, with `relative` empty:
// rfEmptyName (nothing is left of it), rfLeavesFolder (absolute, a drive or stream, a
// network path, a ".", ".." or device-name component, one ending in a dot or space, a
// control character) or rfForbiddenCharacter (< > " | ? *, which Windows refuses in names;
// judged alike on every platform). Extraction never writes such an item.
TAbRefusal JudgeItemPath(const TAbArchiveItem& item, std::string& relative);
// The same for a stored name ("/" or "\" separators) and its folder flag.
TAbRefusal JudgeStoredPath(std::string_view stored_name, bool is_directory, std::string& relative);
// JudgeItemPath(...) == rfNone.
bool ContainedItemPath(const TAbArchiveItem& item, std::string& relative);
// JudgeStoredPath(...) == rfNone.
bool ContainedStoredPath(std::string_view stored_name, bool is_directory, std::string& relative);
// `name` (UTF-8) with every letter in its simple upper-case form, for the letters whose case
// Windows' file systems ignore most often: Latin (ASCII, Latin-1, Latin Extended-A), Greek,
// Cyrillic and the fullwidth Latin letters; other characters, and bytes that are not
// well-formed UTF-8, stay as they are. Two names with the same form are one file on Windows
// (the name clash of an extraction run; setupkit build's check of a folder).
std::string FoldedName(std::string_view name);

// The log an archive writes its steps to, a "<subject><word><date time>\r\n" line each. Made
// only by TAbArchive::SetLogging, behind this interface, so that a program that names no log
// file links no code that writes one.
class TAbArchiveLog {
  public:
    virtual ~TAbArchiveLog() = default;
    virtual void WriteLine(const std::string& subject, const std::string& word) = 0;
};

// An open archive with its catalog. Owns its items, its file stream when OwnsStream, and its
// log. Loading is separate from construction (Load).
class TAbArchive : public TAbObject {
  public:
    // Opens `file_name` as a file stream in `open_mode` (rtl fm* values) and owns it
    // (rtl::EFOpenError on failure).
    TAbArchive(const std::string& file_name, uint16_t open_mode);
    // Reads from `stream`, which the caller keeps alive and owns.
    TAbArchive(rtl::TStream& stream, const std::string& archive_name);
    ~TAbArchive() override;

    rtl::TStream& Stream() { return *stream_; }
    // The stream item data is read through: a read-ahead view of Stream() that keeps its
    // block between items, so that the local headers and data of small items cost no read of
    // their own; Stream() itself for a spanned set, whose parts change under it. Made on first
    // use and dropped when the stream is replaced. Stream() itself also when it is a memory
    // stream.
    rtl::TStream& ItemStream();
    TAbArchiveStatus Status() const { return status_; }
    void SetStatus(TAbArchiveStatus value) { status_ = value; }
    const std::string& ArchiveName() const { return archive_name_; }
    const std::string& BaseDirectory() const { return base_directory_; }
    // Removes one trailing "\" (not from "\" alone nor after ":"), then stores an empty
    // value or an existing folder; raises EAbNoSuchDirectory otherwise.
    void SetBaseDirectory(const std::string& value);
    TAbArchiveItem* CurrentItem() const { return current_item_; }
    void SetCurrentItem(TAbArchiveItem* item) { current_item_ = item; }
    TAbExtractOptions ExtractOptions() const { return extract_options_; }
    void SetExtractOptions(TAbExtractOptions value) { extract_options_ = value; }
    bool IsDirty() const { return is_dirty_; }
    void SetIsDirty(bool value) { is_dirty_ = value; }
    TAbArchiveList& ItemList() { return item_list_; }
    const std::string& LogFile() const { return log_file_; }
    // Closes an open log; with Logging on, opens the new file.
    void SetLogFile(const std::string& value);
    bool Logging() const { return logging_; }
    // On with a non-empty LogFile: creates (truncates) it and writes the start line
    // (EAbException "Error creating Log File" when it cannot); off: closes it.
    void SetLogging(bool value);
    // Appends "<subject><word><date time>\r\n" when a log is open.
    void WriteLogLine(const std::string& subject, const std::string& word);
    uint16_t OpenMode() const { return open_mode_; }
    bool OwnsStream() const { return owns_stream_; }
    bool Spanned() const { return spanned_; }
    // The stream over the parts of a spanned set that Load put in place of the file, while it
    // is Stream(); null otherwise.
    TAbSpanReadStream* SpanStream() const { return span_stream_; }
    const std::string& TempDirectory() const { return temp_directory_; }
    void SetTempDirectory(const std::string& value) { temp_directory_ = value; }
    // How many worker threads ExtractFilesExcluding and TestFilesExcluding decode and write
    // items on: 0 (the default) for one per processor, 1 for none (every item on the calling
    // thread, one after another). Spanned and split sets, a memory-less stream without
    // positioned reads, and slots other than the installed decoders always run on the
    // calling thread. Either way the events come on the calling thread (see
    // ExtractFilesExcluding).
    unsigned Threads() const { return threads_; }
    void SetThreads(unsigned value) { threads_ = value; }

    int Count() const { return item_list_.Count(); }
    // Raises EListError outside 0..Count-1.
    TAbArchiveItem& Items(int index) const { return item_list_.Items(index); }
    // Index of the item with that stored name (ASCII case ignored, separators as stored),
    // the later one of duplicates; -1 when absent.
    int FindItem(std::string_view name) const { return item_list_.Find(name); }

    // Raises EAbNoArchive when Status is asInvalid.
    void CheckValid() const;
    // Runs LoadArchive; Status becomes asIdle when it returns; OnLoad fires in every case and
    // an exception continues to the caller.
    void Load();

    // Events (empty: no handler; the Do operations below apply the defaults).
    TAbArchiveItemFailureEvent OnProcessItemFailure;
    TAbArchiveProgressEvent OnArchiveProgress;
    TAbArchiveItemProgressEvent OnArchiveItemProgress;
    TAbArchiveItemConfirmEvent OnConfirmProcessItem;
    TAbConfirmOverwriteEvent OnConfirmOverwrite;
    TAbArchiveEvent OnLoad;
    TAbRequestImageEvent OnRequestImage;
    // Each item's outcome of an extraction or test run (see ExtractFilesExcluding).
    TAbItemOutcomeEvent OnItemOutcome;
    // Progress of the item being decoded; set to DoProgress on construction.
    TAbProgressEvent OnProgress;

    // Extraction layer (extract.cc). Items are settled in catalog order, and each that passes
    // the masks is settled with exactly one outcome (outcome.h), handed to OnItemOutcome on
    // the calling thread once the item is done. Per item the events come in this order:
    // OnConfirmProcessItem, OnConfirmOverwrite, OnArchiveItemProgress while it is decoded,
    // OnProcessItemFailure for a failure, OnItemOutcome, then OnArchiveProgress; every event
    // comes on the calling thread and each kind in catalog order. With worker threads
    // (Threads) the confirmation of the next items (OnConfirmProcessItem, their folders,
    // OnConfirmOverwrite) runs ahead of the items still being decoded, at most a window of
    // items; an item is put in place only when it is settled, and a stop (an abort answer,
    // EAbNoArchive) leaves no file, folder or outcome of the items after it.
    // ExtractFilesExcluding: every item that matches `file_masks` and not `exclusion_masks`
    // (";"-separated lists) goes to its file below BaseDirectory through ExtractAt; a failing
    // item is reported and the run goes on; OnArchiveProgress fires after each index and
    // once more with 100 at the end. EAbUserAbort when a progress handler aborts, EAbNoArchive
    // when the archive is (or becomes) asInvalid, EAbNoSuchDirectory when a folder is missing
    // and eoCreateDirs is off: these end the run, and the item at hand gets no outcome.
    // A file entry whose stored path equals that of an earlier file entry of the catalog,
    // ignoring case (one file on Windows), is refused as rfNameClash, so that no item
    // silently overwrites another.
    void ExtractFilesExcluding(const std::string& file_masks, const std::string& exclusion_masks);
    // The same run through the test slot (TestItemAt): nothing is written, no name is judged;
    // an item decoded with the right CRC-32 is okTested (a folder without decoding), a
    // failing one okFailed, one refused by OnConfirmProcessItem okSkipped.
    void TestFilesExcluding(const std::string& file_masks, const std::string& exclusion_masks);
    // Writes the item stored as `name` (ASCII case ignored) into `stream` at its current
    // position; does nothing when there is no such item. Decoder errors reach the caller; no
    // outcome is reported.
    void ExtractToStream(const std::string& name, rtl::TStream& stream);
    // One catalog item to its file, settled with one outcome: okSkipped when not confirmed
    // (OnConfirmProcessItem, the options, the overwrite question); okRefused for a name that
    // JudgeItemPath refuses or a file or folder in the way (no OnProcessItemFailure: the
    // stored name is at fault, not the data); okFailed, after OnProcessItemFailure, when its
    // folders cannot be made or its slot raises (a CRC-32 mismatch too); else okWritten (an
    // impossible stored date: okWritten with a warning, after OnProcessItemFailure with
    // ecOther, 0). Folders are made through FileWriter() and reported in the outcome.
    void ExtractAt(int index);
    // The test run's step for one item (see TestFilesExcluding).
    void TestAt(int index);
    // Whether a run with these mask lists handles `item`: it matches `file_masks` and not
    // `exclusion_masks`; an item with an empty name, which no mask matches, is handled when
    // `file_masks` holds "*" or "*.*" (every item).
    bool Selects(const TAbArchiveItem& item, const std::string& file_masks,
                 const std::string& exclusion_masks) const;
    // The same with the lists made ready once, for a loop over many items.
    bool Selects(const TAbArchiveItem& item, const TAbMaskList& file_masks,
                 const TAbMaskList& exclusion_masks) const;
    // Whether the item matches one mask of the ";"-separated list (pieces trimmed of
    // characters below 33); an empty list matches nothing.
    bool MatchesMaskList(const TAbArchiveItem& item, const std::string& mask_list) const;
    bool MatchesMaskList(const TAbArchiveItem& item, const TAbMaskList& masks) const;
    bool MatchesMask(const TAbArchiveItem& item, const std::string& mask) const;
    // Works out the output path of `item` below BaseDirectory and creates its folder. Not
    // confirmed (false) for a folder entry without both options, for a stored name that
    // JudgeItemPath refuses (judged on the whole stored path under any options, alike on every
    // platform), for a file or folder in the way, and when the overwrite question is refused.
    // A single leading "\" is dropped. EAbNoSuchDirectory when the folder is missing and
    // eoCreateDirs is off; rtl::EInOutError when it cannot be created.
    bool ConfirmPath(const TAbArchiveItem& item, std::string& use_name);

    // Where extraction writes: folders and file placement (owned).
    TAbFileWriter& FileWriter() { return file_writer_; }

    // Extraction of one item through the decoder slots (EAbZipNoExtraction when empty).
    virtual void ExtractItemAt(int index, const std::string& new_name) = 0;
    virtual void ExtractItemToStreamAt(int index, rtl::TStream& out_stream) = 0;
    // Decoding of one item into nothing through the test slot (EAbZipNoExtraction when empty).
    virtual void TestItemAt(int index) = 0;
    // Reads the catalog.
    virtual void LoadArchive() = 0;

    // Event dispatchers.
    virtual void DoProcessItemFailure(TAbArchiveItem& item, TAbProcessType process_type,
                                      TAbErrorClass error_class, int32_t error_code);
    virtual void DoItemOutcome(const TAbItemOutcome& outcome);
    // Abort false, then OnArchiveProgress.
    virtual void DoArchiveProgress(uint8_t progress, bool& abort);
    // Abort false, then OnArchiveItemProgress.
    virtual void DoArchiveItemProgress(TAbArchiveItem& item, uint8_t progress, bool& abort);
    // Confirm true, then OnConfirmOverwrite.
    virtual void DoConfirmOverwrite(std::string& name, bool& confirm);
    // Confirm true, then OnConfirmProcessItem; when confirmed and logging, the log line.
    virtual bool DoConfirmProcessItem(TAbArchiveItem& item, TAbProcessType process_type);
    virtual void DoLoad();
    // The progress forwarder: Abort false, then OnArchiveItemProgress for CurrentItem.
    virtual void DoProgress(uint8_t progress, bool& abort);

  protected:
    friend class TAbParallelRun;
    // Construction over `owned` (then OwnsStream) or else over `borrowed`.
    TAbArchive(std::unique_ptr<rtl::TStream> owned, rtl::TStream* borrowed,
               const std::string& archive_name, uint16_t open_mode);
    // ConfirmPath with its answer in `outcome`: false with okSkipped or okRefused there;
    // `existed` when a file of that name is to be replaced. Raises as ConfirmPath.
    bool PlaceItem(const TAbArchiveItem& item, TAbItemOutcome& outcome, std::string& use_name,
                   bool& existed);
    // Runs ExtractFilesExcluding (`extract`) or TestFilesExcluding on worker threads when
    // Threads and the archive allow it (see Threads); false, having done nothing, when not.
    bool RunInParallel(const std::string& file_masks, const std::string& exclusion_masks,
                       bool extract);
    // Replaces the stream the archive reads (and owns).
    void ReplaceStream(std::unique_ptr<rtl::TStream> stream);
    // Frees an owned stream (Stream() must not be used until ReplaceStream).
    void CloseStream();

    rtl::TStream* stream_ = nullptr;
    std::unique_ptr<rtl::TStream> owned_stream_;
    std::unique_ptr<rtl::TReadAheadStream> item_stream_;  // over *stream_
    TAbArchiveStatus status_ = asIdle;
    std::string archive_name_;
    std::string base_directory_;
    TAbArchiveItem* current_item_ = nullptr;
    // Inside ExtractFilesExcluding: the writer may keep the folder it found last.
    bool in_run_ = false;
    // Inside ExtractFilesExcluding: per catalog index, whether an earlier file entry has the
    // same stored path ignoring case.
    std::vector<bool> name_clashes_;
    // Inside a run on workers: the folders (FoldedName) this run made. Nothing but this
    // run's items can be in them, so an item placed there is not looked up on disk (a lookup
    // of a new name would wait for the workers creating files in that folder).
    const TAbTextSet* fresh_folders_ = nullptr;
    TAbFileWriter file_writer_;
    TAbExtractOptions extract_options_;
    bool is_dirty_ = false;
    TAbArchiveList item_list_{true};
    std::string log_file_;
    bool logging_ = false;
    std::unique_ptr<TAbArchiveLog> log_;  // open while Logging with a LogFile
    uint16_t open_mode_ = 0;
    bool owns_stream_ = false;
    bool spanned_ = false;
    TAbSpanReadStream* span_stream_ = nullptr;  // Stream() when Load made it
    std::string temp_directory_;
    unsigned threads_ = 0;
};

// A ZIP archive: catalog loading with Zip64, self-extracting stubs and spanned sets.
class TAbZipArchive : public TAbArchive {
  public:
    TAbZipArchive(const std::string& file_name, uint16_t open_mode);
    TAbZipArchive(rtl::TStream& stream, const std::string& archive_name);
    ~TAbZipArchive() override;
    TAbZipArchive* AsZipArchive() override { return this; }

    const TAbZipDirectoryFileFooter& Info() const { return info_; }
    // The file starts with "MZ" or 7F "ELF".
    bool IsExecutable() const { return is_executable_; }
    // Smallest local-header offset among items on disk 0 when IsExecutable, else all ones.
    uint32_t StubSize() const { return stub_size_; }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& value) { password_ = value; }
    uint8_t PasswordRetries() const { return password_retries_; }
    void SetPasswordRetries(uint8_t value) { password_retries_ = value; }

    TAbZipItem& Items(int index) const;

    // Decoder slots installed by the component.
    TAbArchiveItemExtractEvent ExtractHelper;
    TAbArchiveItemExtractToStreamEvent ExtractToStreamHelper;
    TAbArchiveItemTestEvent TestHelper;
    // The decoder that stands for the two slots above on worker threads (see Threads).
    TAbWorkerDecoderSlot WorkerDecoder;

    TAbNeedPasswordEvent OnNeedPassword;
    TAbRequestDiskEvent OnRequestLastDisk;
    TAbRequestNthDiskEvent OnRequestNthDisk;

    void ExtractItemAt(int index, const std::string& new_name) override;
    void ExtractItemToStreamAt(int index, rtl::TStream& out_stream) override;
    void TestItemAt(int index) override;
    // Reads the catalog: the end record (asInvalid + EAbZipInvalid when there is none), the
    // Zip64 records, then TotalEntries central headers. An archive whose offsets do not count
    // bytes before it is found at its real place (OffsetShift). Items whose data overlap
    // another's or the central directory make it asInvalid with EAbZipInvalid (its reason in
    // the message). See the .cc for the steps.
    void LoadArchive() override;
    // Bytes found before the archive that its recorded offsets do not count (an executable
    // stub or any bytes put in front without adjusting the offsets); 0 when the offsets are
    // right. Every item's RelativeOffset includes it; Info keeps the recorded values.
    int64_t OffsetShift() const { return offset_shift_; }

    // Disk requests: Abort false; the handler if attached, else the installed disk prompt
    // (DiskPrompt(), "Insert floppy": Cancel sets Abort).
    virtual void DoRequestLastDisk(bool& abort);
    virtual void DoRequestNthDisk(uint8_t disk_number, bool& abort);
    // Forwards the span stream's image request to OnRequestImage with the archive as Sender.
    virtual void DoRequestImage(int32_t image_number, std::string& image_name, bool& abort);

  private:
    // What both public constructors do, in one place: over `owned` (then OwnsStream) or else
    // over `borrowed`.
    TAbZipArchive(std::unique_ptr<rtl::TStream> owned, rtl::TStream* borrowed,
                  const std::string& archive_name, uint16_t open_mode);
    // Reads the Zip64 locator in the 20 bytes before the end record at `tail_position`; false
    // when it is not there.
    bool ReadZip64Locator(int64_t tail_position);
    // Position of the Zip64 end record of a one-file archive (see the .cc).
    int64_t FindZip64EndRecord(int64_t tail_position, int64_t size);
    // OffsetShift of a one-file archive whose directory ends at `directory_end` (see the .cc).
    int64_t FindOffsetShift(int64_t directory_end, int64_t size);
    // Refuses (asInvalid, EAbZipInvalid) items whose data overlap (see the .cc).
    void CheckItemsApart();
    // Whether an end record that names a later disk belongs to a one-file archive: the
    // directory and every item's local header lie in this file (see the .cc).
    bool IsOneFileArchive(int64_t tail_position, int64_t size);
    // Refuses (asInvalid, EAbZipInvalid) an end record of no entries (or of a negative Zip64
    // count) whose directory is not empty or lies beyond the end record (see the .cc).
    void CheckEmptyDirectory(int64_t directory_end);

    TAbZipDirectoryFileFooter info_;
    bool is_executable_ = false;
    uint32_t stub_size_ = 0xFFFFFFFF;
    std::string password_;
    uint8_t password_retries_ = 3;
    uint32_t zip64_locator_disk_ = 0;
    int64_t zip64_record_offset_ = 0;
    int64_t offset_shift_ = 0;
};

}  // namespace zip
