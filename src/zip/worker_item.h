// What the extraction layer and the item decoder exchange when an item is decoded on a worker
// thread: the item as the calling thread hands it over, what the worker leaves for it, and
// the decoder slot an archive gets from InstallItemDecoders (zip/decode/pipeline.h).
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include "rtl/callback.h"
#include "rtl/stream.h"
#include "rtl/thread.h"
#include "zip/events.h"
#include "zip/file_writer.h"
#include "zip/worker_pool.h"

namespace zip {

class TAbZipItem;

// Raised on a worker for an encrypted item whose password is missing or refused: only the
// calling thread may ask for another (OnNeedPassword), so the item goes back to it.
class EAbPasswordOnCallingThread final : public std::exception {
  public:
    const char* what() const noexcept override {
        return "the item's password must be asked for on the calling thread";
    }
};

// Whatever a decoder keeps on a worker from one item to the next (its workspace).
class TAbWorkerScratch {
  public:
    virtual ~TAbWorkerScratch() = default;
};

// One worker's own state: its reader on the archive's bytes (a positioned reader, so that
// workers read at once), the pool's runner for a decoder that splits an item into parts,
// and the decoder's scratch (made by the decoder on the worker's first item).
struct TAbWorkerState {
    std::unique_ptr<rtl::TStream> archive_bytes;
    TRunTasks run_tasks;
    std::unique_ptr<TAbWorkerScratch> scratch;
    // An item in chunks spreads over the pool while it holds `chunk_slot` (one such item at a
    // time: its batches of `chunk_batch` chunks are the run's largest buffers); another item in
    // chunks meanwhile inflates on its worker alone, as one Deflate stream.
    rtl::TMutex* chunk_slot = nullptr;
    std::size_t chunk_batch = 0;
};

// One item as the calling thread hands it to a worker; copies, or what outlives the item.
struct TAbWorkerItem {
    // Null for a test (decoded into nothing); else the writer whose part the item goes to.
    TAbFileWriter* writer = nullptr;
    std::string use_name;  // the output path the calling thread settled
    std::string password;  // the archive's password when the item was handed over
    // Called on the worker at each change of the whole percentage (never answers Abort).
    TAbProgressEvent on_progress;
    // Set by the calling thread to stop the item at its next block (EAbUserAbort).
    const std::atomic<bool>* stop = nullptr;
};

// What a worker leaves for the calling thread: the complete content in a part not yet in
// place (`complete`; its file closed by the worker), with its date and attributes set
// (`stamped`) or still to be set by name, and an impossible stored date to raise once it is in
// place.
struct TAbWorkerOutput {
    TAbFileWriter::TPart part;
    bool complete = false;
    std::exception_ptr date_error;
    bool stamped = false;
};

// The archive's worker decoder: `decode` runs on a worker; it stands for the file and test
// slots only while they hold the callable kinds named here (a slot someone replaced keeps its
// run on the calling thread).
struct TAbWorkerDecoderSlot {
    rtl::TCallback<void(TAbZipItem& item, const TAbWorkerItem& job, TAbWorkerState& state,
                        TAbWorkerOutput& output)>
        decode;
    rtl::TCallbackKind extract_kind = nullptr;
    rtl::TCallbackKind test_kind = nullptr;
};

}  // namespace zip
