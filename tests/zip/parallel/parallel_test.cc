// The extraction run on worker threads against the same run on the calling thread alone: for
// a table of archives made at test time (by the archive writer, and by Python for bzip2), and
// for every thread count, the trees, the outcomes (the installer's journal), the events of
// each item, each kind of event in catalog order, and the way the run ends must be the same;
// every event comes on the calling thread, and what exists afterwards is exactly what the
// outcomes say. The writer's folder making is raced by several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../catalog/catalog_test_util.h"
#include "../extract/extract_test_util.h"
#include "common/test_common.h"
#include "rtl/callback.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/decode/chunked_inflate.h"
#include "zip/decode/pipeline.h"
#include "zip/file_writer.h"
#include "zip/worker_pool.h"
#include "zip/writer/packer.h"

namespace {

using test_common::JoinPath;
using test_common::ReadFile;
using test_common::TempFolder;
using Lines = std::vector<std::string>;

// One archive of the table and how it is extracted.
struct TCase {
    std::string what;
    std::vector<zip::TZipSource> sources;
    int level = 6;
    std::string password;        // the items are encrypted with it
    std::string first_password;  // the archive's password before the run (asked for after)
    std::function<void(std::string& bytes, zip::TAbZipArchive& probe)> damage;
    bool python_bzip2 = false;              // made by Python with stored, Deflate and bzip2 items
    Lines existing;                         // files put in the destination first
    bool restore_path = true;               // eoRestorePath
    std::string abort_item;                 // OnArchiveItemProgress aborts at 40 % of it
    int abort_at_progress = -1;             // OnArchiveProgress aborts at this value
    std::set<std::string> refused_confirm;  // OnConfirmProcessItem refuses
};

zip::TZipSource File(std::string name, std::string content) {
    zip::TZipSource source;
    source.stored_name = std::move(name);
    source.content = std::move(content);
    source.size_bytes = static_cast<int64_t>(source.content.size());
    source.dos_date_time = 0x5A216000;  // 2025-01-01 12:00
    return source;
}

zip::TZipSource Folder(std::string name) {
    zip::TZipSource source;
    source.stored_name = std::move(name);
    source.is_folder = true;
    source.dos_date_time = 0x5A216000;
    return source;
}

// Many small items in a few folders, some of them stored (incompressible), with their folders.
std::vector<zip::TZipSource> ManySmall(int count) {
    std::vector<zip::TZipSource> sources;
    for (int folder = 0; folder < 6; ++folder) {
        sources.push_back(Folder("d" + std::to_string(folder) + "/"));
    }
    for (int i = 0; i < count; ++i) {
        const std::string name =
            "d" + std::to_string(i % 6) + "/s" + std::to_string(i / 6) + "/f" + std::to_string(i);
        sources.push_back(File(name + ".txt", i % 5 == 0 ? test_common::Pattern(3000 + 97 * i, i)
                                                         : test_common::Words(5 + i % 40, i)));
    }
    return sources;
}

std::string Build(const TCase& c, const std::string& folder) {
    const std::string file_name = JoinPath(folder, "a.zip");
    if (c.python_bzip2) {
        // stored, Deflate and bzip2 items by Python's zipfile, with a large one in the middle
        const std::string script =
            "import zipfile,random\n"
            "r=random.Random(7)\n"
            "z=zipfile.ZipFile('a.zip','w')\n"
            "for i in range(120):\n"
            "  m=[zipfile.ZIP_STORED,zipfile.ZIP_DEFLATED,zipfile.ZIP_BZIP2][i%3]\n"
            "  n=40000 if i==60 else 50+i*13\n"
            "  d=(' '.join(r.choice(['alpha','beta','gamma','delta']) for _ in range(n//6)))\n"
            "  z.writestr(zipfile.ZipInfo('m/%d/i%d.txt'%(i%4,i),(2024,5,6,7,8,10)),d,m)\n"
            "z.close()\n";
        test_common::WriteFile(JoinPath(folder, "make.py"), script);
        EXPECT_TRUE(test_common::RunIn(folder, "python3 make.py")) << "python3 make.py";
        return file_name;
    }
    rtl::TMemoryStream memory;
    zip::TZipPackOptions options;
    options.level = c.level;
    options.password = c.password;
    options.header_seed = 11;
    options.threads = 1;
    zip::PackArchive(memory, c.sources, options);
    std::string bytes(reinterpret_cast<const char*>(memory.Memory()),
                      static_cast<std::size_t>(memory.Size()));
    rtl::TMemoryStream copy;
    copy.WriteBuffer(bytes.data(), bytes.size());
    copy.SetPosition(0);
    zip::TAbZipArchive probe(copy, "probe.zip");
    probe.Load();
    // The items of 4 MiB or more carry the chunk table that lets the pool inflate their chunks.
    for (int i = 0; i < probe.Count(); ++i) {
        const zip::TAbZipItem& item = probe.Items(i);
        if (item.UncompressedSize() >= int64_t{4} << 20) {
            const int64_t header = item.IsEncrypted() ? 12 : 0;
            EXPECT_TRUE(zip::FindChunkTable(item.ExtraField(), item.CompressedSize() - header,
                                            item.UncompressedSize())
                            .has_value())
                << item.FileName();
        }
    }
    if (c.damage) {
        c.damage(bytes, probe);
    }
    test_common::WriteFile(file_name, bytes);
    return file_name;
}

// Everything one run showed.
struct TRun {
    Lines confirm_phase;  // OnConfirmProcessItem and OnConfirmOverwrite
    Lines settle_phase;   // every other event
    Lines outcomes;
    std::map<std::string, std::string> tree;  // relative name -> content ("/" for a folder)
    std::string ended;                        // how the run ended ("" normally)
    int foreign_thread_events = 0;
    bool journal_exact = true;
    std::string journal_fault;
};

std::string Relative(const std::string& path, const std::string& dest) {
    std::string relative = path.size() > dest.size() ? path.substr(dest.size() + 1) : "";
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return relative;
}

TRun Extract(const TCase& c, const std::string& archive_name, const std::string& dest,
             unsigned threads, bool test_only) {
    TRun run;
    for (const std::string& existing : c.existing) {
        test_common::WriteFile(JoinPath(dest, existing), "old " + existing);
    }
    std::unique_ptr<zip::TAbZipArchive> archive = catalog_test::LoadZip(archive_name);
    archive->SetBaseDirectory(dest);
    archive->SetExtractOptions(c.restore_path
                                   ? zip::TAbExtractOptions{zip::eoCreateDirs, zip::eoRestorePath}
                                   : zip::TAbExtractOptions{zip::eoCreateDirs});
    archive->SetThreads(threads);
    archive->SetPassword(c.first_password.empty() ? c.password : c.first_password);
    zip::InstallItemDecoders(*archive);
    const std::thread::id caller = std::this_thread::get_id();
    const auto on_caller = [&] {
        if (std::this_thread::get_id() != caller) {
            ++run.foreign_thread_events;
        }
    };
    std::map<const zip::TAbArchiveItem*, int> index_of;
    for (int i = 0; i < archive->Count(); ++i) {
        index_of[&archive->Items(i)] = i;
    }
    int last_confirmed = -1;
    archive->OnConfirmProcessItem = [&](zip::TAbObject&, zip::TAbArchiveItem& item,
                                        zip::TAbProcessType, bool& confirm) {
        on_caller();
        last_confirmed = index_of[&item];
        run.confirm_phase.push_back("confirm " + std::to_string(last_confirmed));
        confirm = c.refused_confirm.count(item.FileName()) == 0;
    };
    archive->OnConfirmOverwrite = [&](std::string& name, bool&) {
        on_caller();
        run.confirm_phase.push_back("overwrite " + std::to_string(last_confirmed) + " " +
                                    Relative(name, dest));
    };
    std::map<int, int> tens_reached;
    archive->OnArchiveItemProgress = [&](zip::TAbObject&, zip::TAbArchiveItem& item,
                                         uint8_t progress, bool& abort) {
        on_caller();
        abort = item.FileName() == c.abort_item && progress >= 40;
        // An item of 4 MiB or more decodes by chunks on the pool and reports every percentage
        // as its chunks land; the serial decode reports one per write, which may step over
        // one: such items are compared by the tens they reach.
        if (item.UncompressedSize() >= int64_t{4} << 20) {
            const int tens = progress / 10;
            if (int& last = tens_reached[index_of[&item]]; tens != last) {
                last = tens;
                run.settle_phase.push_back("item " + std::to_string(index_of[&item]) + " tens " +
                                           std::to_string(tens));
            }
            return;
        }
        run.settle_phase.push_back("item " + std::to_string(index_of[&item]) + " " +
                                   std::to_string(progress));
    };
    archive->OnProcessItemFailure = [&](zip::TAbObject&, zip::TAbArchiveItem& item,
                                        zip::TAbProcessType, zip::TAbErrorClass error_class,
                                        int32_t error_code) {
        on_caller();
        run.settle_phase.push_back("failure " + std::to_string(index_of[&item]) + " " +
                                   std::to_string(error_class) + " " + std::to_string(error_code));
    };
    archive->OnArchiveProgress = [&](zip::TAbObject&, uint8_t progress, bool& abort) {
        on_caller();
        run.settle_phase.push_back("progress " + std::to_string(progress));
        abort = progress == c.abort_at_progress;
    };
    archive->OnNeedPassword = [&](zip::TAbObject&, std::string& password) {
        on_caller();
        run.settle_phase.push_back("password");
        password = c.password;
    };
    std::set<std::string> written;
    std::set<std::string> made;
    archive->OnItemOutcome = [&](zip::TAbObject&, const zip::TAbItemOutcome& outcome) {
        on_caller();
        run.settle_phase.push_back("outcome " + std::to_string(outcome.index));
        std::string line =
            std::to_string(outcome.index) + " " + outcome.stored_name + " kind " +
            std::to_string(outcome.kind) + " out " + Relative(outcome.output_path, dest) +
            " replaced " + std::to_string(outcome.replaced) + " kept " +
            std::to_string(!outcome.kept_file.empty()) + " refusal " +
            std::to_string(outcome.refusal) + " error " + std::to_string(outcome.error_class) +
            " " + std::to_string(outcome.error_code) + " [" + outcome.message + "] [" +
            outcome.warning + "] folders";
        for (const std::string& folder : outcome.created_folders) {
            line += " " + Relative(folder, dest);
            made.insert(Relative(folder, dest));
        }
        if (outcome.kind == zip::okWritten) {
            written.insert(Relative(outcome.output_path, dest));
        }
        run.outcomes.push_back(line);
    };
    try {
        if (test_only) {
            archive->TestFilesExcluding("*.*", "");
        } else {
            archive->ExtractFilesExcluding("*.*", "");
        }
    } catch (const std::exception& e) {
        const zip::TAbErrorInfo info = zip::ConvertException(std::current_exception());
        run.ended = std::to_string(info.error_class) + " " + std::to_string(info.error_code) +
                    ": " + e.what();
    }
    archive.reset();
    for (const std::string& name : extract_test::ListTree(dest)) {
        const bool is_folder = name.back() == '/';
        const std::string bare = is_folder ? name.substr(0, name.size() - 1) : name;
        run.tree[bare] = is_folder ? "/" : ReadFile(JoinPath(dest, bare));
        // The journal: every file is an item's or was there before; every folder was made by
        // an item, holds an item, or holds a file that was there before.
        if (is_folder) {
            const bool holds_existing =
                std::any_of(c.existing.begin(), c.existing.end(),
                            [&](const std::string& e) { return e.rfind(bare + "/", 0) == 0; });
            if (made.count(bare) == 0 && written.count(bare) == 0 && !holds_existing) {
                run.journal_exact = false;
                run.journal_fault += " folder " + bare;
            }
        } else if (written.count(bare) == 0 &&
                   std::find(c.existing.begin(), c.existing.end(), bare) == c.existing.end()) {
            run.journal_exact = false;
            run.journal_fault += " file " + bare;
        }
    }
    for (const std::string& file : written) {
        if (run.tree.count(file) == 0) {
            run.journal_exact = false;
            run.journal_fault += " missing " + file;
        }
    }
    return run;
}

// Where two event lists part, for the failure message.
std::string FirstDifference(const std::vector<std::string>& run,
                            const std::vector<std::string>& serial) {
    std::size_t i = 0;
    while (i < run.size() && i < serial.size() && run[i] == serial[i]) {
        ++i;
    }
    return "first difference at event " + std::to_string(i) + ": " +
           (i < run.size() ? run[i] : "(none)") + " against " +
           (i < serial.size() ? serial[i] : "(none)");
}

TCase Case(std::string what, std::vector<zip::TZipSource> sources) {
    TCase c;
    c.what = std::move(what);
    c.sources = std::move(sources);
    return c;
}

std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    cases.push_back(Case("many small items", ManySmall(400)));
    {
        TCase c = Case("one large item among small ones", ManySmall(40));
        c.sources.insert(c.sources.begin() + 20,
                         File("big/large.bin", test_common::Words(60000, 3)));
        cases.push_back(c);
    }
    {
        // Items of 4 MiB or more carry a chunk table: their chunks inflate on the pool too.
        TCase c = Case("items in chunks, in clear and encrypted", ManySmall(30));
        c.sources.insert(c.sources.begin() + 10,
                         File("big/chunked.bin", test_common::Words(100000, 7)));
        c.sources.push_back(File("big/second.bin", test_common::Words(80000, 8)));
        cases.push_back(c);
        c.what += " (encrypted)";
        c.password = "chunks";
        cases.push_back(c);
    }
    {
        TCase c = Case("stop asked by the progress of an item in chunks", ManySmall(30));
        c.sources.insert(c.sources.begin() + 15,
                         File("big/chunked.bin", test_common::Words(100000, 9)));
        c.abort_item = "big/chunked.bin";
        cases.push_back(c);
    }
    {
        TCase c = Case("stored only", ManySmall(120));
        c.level = 0;
        cases.push_back(c);
    }
    {
        TCase c = Case("a damaged item in the middle", ManySmall(200));
        c.damage = [](std::string& bytes, zip::TAbZipArchive& probe) {
            for (int i : {60, 61, 150}) {
                const int64_t from = probe.Items(i).RelativeOffset();
                const int64_t to = probe.Items(i + 1).RelativeOffset();
                bytes[static_cast<std::size_t>(from + (to - from) * 3 / 4)] ^= 0x55;
            }
        };
        cases.push_back(c);
    }
    {
        TCase c = Case("refused paths and a refused confirmation", ManySmall(60));
        c.sources.insert(c.sources.begin() + 10, File("../evil.txt", "evil"));
        c.sources.insert(c.sources.begin() + 20, File("d1/con.txt", "device"));
        c.sources.insert(c.sources.begin() + 30, File("D1/S0/F1.TXT", "name clash"));
        c.refused_confirm = {"d2/s3/f20.txt"};
        cases.push_back(c);
    }
    {
        TCase c = Case("existing files replaced", ManySmall(80));
        c.existing = {"d0/s0/f0.txt", "d3/s5/f33.txt", "d5/s13/f83.txt", "other.txt"};
        c.existing.push_back("d4/s2/f16.txt");
        cases.push_back(c);
    }
    {
        TCase c = Case("one output name for several items", ManySmall(60));
        c.restore_path = false;  // d0/s0/f0.txt and friends all go to the folder itself
        c.sources.push_back(File("x/f7.txt", "the later f7"));
        cases.push_back(c);
    }
    {
        TCase c = Case("stop asked by an item's progress", ManySmall(60));
        c.sources.insert(c.sources.begin() + 30,
                         File("big/large.bin", test_common::Words(40000, 5)));
        c.abort_item = "big/large.bin";
        cases.push_back(c);
    }
    {
        TCase c = Case("stop asked by the archive's progress", ManySmall(200));
        c.abort_at_progress = 50;
        cases.push_back(c);
    }
    {
        TCase c = Case("a wrong password answered on the calling thread", ManySmall(60));
        c.password = "right one";
        c.first_password = "wrong";
        cases.push_back(c);
    }
    return cases;
}

// Extracts (and tests) `c` with 1, 2, 4 and 16 threads and compares every run with the first.
void CompareThreadCounts(const TCase& c) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string archive_name = Build(c, folder.Path());
    for (const bool test_only : {false, true}) {
        SCOPED_TRACE(test_only ? "test run" : "extraction");
        const std::string serial_dest =
            JoinPath(folder.Path(), test_only ? "serial-test" : "serial");
        ASSERT_TRUE(rtl::CreateDir(serial_dest));
        const TRun serial = Extract(c, archive_name, serial_dest, 1, test_only);
        EXPECT_TRUE(serial.journal_exact) << serial.journal_fault;
        for (const unsigned threads : {2u, 4u, 16u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            const std::string dest =
                JoinPath(folder.Path(), "t" + std::to_string(threads) + (test_only ? "t" : ""));
            ASSERT_TRUE(rtl::CreateDir(dest));
            const TRun run = Extract(c, archive_name, dest, threads, test_only);
            EXPECT_EQ(run.foreign_thread_events, 0);
            EXPECT_EQ(run.settle_phase, serial.settle_phase)
                << FirstDifference(run.settle_phase, serial.settle_phase);
            EXPECT_EQ(run.outcomes, serial.outcomes);
            EXPECT_EQ(run.ended, serial.ended);
            EXPECT_TRUE(run.tree == serial.tree) << "the trees differ";
            EXPECT_TRUE(run.journal_exact) << run.journal_fault;
            // Confirmations run ahead: the serial ones first, then at most those of the
            // items that were in flight when the run stopped.
            ASSERT_GE(run.confirm_phase.size(), serial.confirm_phase.size());
            EXPECT_TRUE(std::equal(serial.confirm_phase.begin(), serial.confirm_phase.end(),
                                   run.confirm_phase.begin()));
            if (serial.ended.empty()) {
                EXPECT_EQ(run.confirm_phase, serial.confirm_phase);
            } else if (threads == 16) {
                EXPECT_GT(run.confirm_phase.size(), serial.confirm_phase.size())
                    << "the items were not confirmed ahead: no workers ran";
            }
        }
        if (!test_only) {
            EXPECT_EQ(serial.tree.empty(), false);
        }
    }
}

TEST(ParallelExtraction, EveryThreadCount_SameTreeEventsOutcomesAndEnd) {
    for (const TCase& c : Cases()) {
        CompareThreadCounts(c);
    }
}

TEST(ParallelExtraction, StoredDeflateAndBzip2ByPython_SameAsSerial) {
    if (!test_common::HaveTool("python3 -c 'import bz2'")) {
        SETUP_SKIP_MISSING(kLinuxTool) << test_common::MissingTool("python3");
    }
    TCase c = Case("stored, Deflate and bzip2 by Python", {});
    c.python_bzip2 = true;
    CompareThreadCounts(c);
}

// Several writers make the same deep folders at once, as workers (or another program) may:
// every one succeeds, and each level is reported made by exactly one of them.
TEST(ParallelExtraction, FolderMadeByManyAtOnce_NoFailureEachLevelMadeOnce) {
    TempFolder folder;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string deep =
            JoinPath(folder.Path(), "r" + std::to_string(round) + "/a/b/c/d/e/f");
        constexpr int kThreads = 8;
        std::vector<std::vector<std::string>> created(kThreads);
        std::vector<zip::TAbRefusal> answers(kThreads, zip::rfEmptyName);
        std::vector<std::string> errors(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                zip::TAbFileWriter writer;
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                    std::this_thread::yield();
                }
                try {
                    answers[static_cast<std::size_t>(t)] =
                        writer.MakeFolders(deep, created[static_cast<std::size_t>(t)]);
                } catch (const std::exception& e) {
                    errors[static_cast<std::size_t>(t)] = e.what();
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::multiset<std::string> all;
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(answers[static_cast<std::size_t>(t)], zip::rfNone)
                << errors[static_cast<std::size_t>(t)];
            all.insert(created[static_cast<std::size_t>(t)].begin(),
                       created[static_cast<std::size_t>(t)].end());
        }
        EXPECT_EQ(all.size(), 7u);
        EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 7u);
        EXPECT_TRUE(rtl::DirectoryExists(deep));
    }
}

// The pool takes a run only while the run's slot (the file slot to extract, the test slot to
// test) holds the decoder InstallItemDecoders put there, told by the callback's kind: with the
// pool the calling thread confirms every item of a small archive before it settles the first;
// with a slot replaced (here by a wrapper that owns the installed decoder) the run stays on the
// calling thread, which settles each item before it confirms the next.
TEST(ParallelExtraction, InstalledSlotOnThePool_AReplacedSlotOnTheCallingThread) {
    TempFolder folder;
    TCase c = Case(
        "four files",
        {File("a.txt", test_common::Words(30, 1)), File("b.txt", test_common::Words(30, 2)),
         File("c.txt", test_common::Pattern(3000, 3)), File("d.txt", test_common::Words(30, 4))});
    const std::string archive_name = Build(c, folder.Path());
    struct TSlotCase {
        const char* what;
        bool test_only;
        bool replaced;
    };
    const TSlotCase cases[] = {
        {"extraction, installed slots", false, false},
        {"extraction, file slot replaced", false, true},
        {"test, installed slots", true, false},
        {"test, test slot replaced", true, true},
    };
    const Lines pooled = {"confirm", "confirm", "confirm", "confirm",
                          "settled", "settled", "settled", "settled"};
    const Lines serial = {"confirm", "settled", "confirm", "settled",
                          "confirm", "settled", "confirm", "settled"};
    int run_number = 0;
    for (const TSlotCase& s : cases) {
        SCOPED_TRACE(s.what);
        std::unique_ptr<zip::TAbZipArchive> archive = catalog_test::LoadZip(archive_name);
        const std::string dest = JoinPath(folder.Path(), "out" + std::to_string(run_number++));
        ASSERT_TRUE(rtl::CreateDir(dest));
        archive->SetBaseDirectory(dest);
        archive->SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
        archive->SetThreads(2);
        zip::InstallItemDecoders(*archive);
        int wrapper_calls = 0;
        if (s.replaced && !s.test_only) {
            archive->ExtractHelper = [&wrapper_calls,
                                      installed = std::move(archive->ExtractHelper)](
                                         zip::TAbObject& sender, zip::TAbArchiveItem& item,
                                         const std::string& use_name) {
                ++wrapper_calls;
                installed(sender, item, use_name);
            };
        }
        if (s.replaced && s.test_only) {
            archive->TestHelper = [&wrapper_calls, installed = std::move(archive->TestHelper)](
                                      zip::TAbObject& sender, zip::TAbArchiveItem& item) {
                ++wrapper_calls;
                installed(sender, item);
            };
        }
        Lines events;
        archive->OnConfirmProcessItem = [&events](zip::TAbObject&, zip::TAbArchiveItem&,
                                                  zip::TAbProcessType, bool& confirm) {
            events.push_back("confirm");
            confirm = true;
        };
        archive->OnItemOutcome = [&events](zip::TAbObject&, const zip::TAbItemOutcome& outcome) {
            events.push_back(outcome.kind == zip::okFailed ? "failed" : "settled");
        };
        if (s.test_only) {
            archive->TestFilesExcluding("*.*", "");
        } else {
            archive->ExtractFilesExcluding("*.*", "");
        }
        EXPECT_EQ(events, s.replaced ? serial : pooled);
        EXPECT_EQ(wrapper_calls, s.replaced ? 4 : 0);
    }
}

// The pool's runner for the parts of one item, called from inside tasks on every worker at
// once with more parts than workers: no deadlock, every part runs once, and the first error of
// a batch reaches its caller after all its parts ended.
TEST(ParallelExtraction, RunTasksFromWorkers_EveryPartOnceErrorsReachTheCaller) {
    zip::TAbWorkerPool pool(3);
    const zip::TRunTasks run_tasks = pool.Runner();
    constexpr int kItems = 12;
    constexpr int kParts = 9;
    std::vector<std::atomic<int>> runs(kItems * kParts);
    std::atomic<int> errors_seen{0};
    for (int item = 0; item < kItems; ++item) {
        pool.Submit([&, item](unsigned /*worker*/) {
            std::vector<rtl::TCallback<void()>> parts;
            for (int part = 0; part < kParts; ++part) {
                parts.push_back([&, item, part] {
                    runs[static_cast<std::size_t>(item * kParts + part)].fetch_add(1);
                    if (item % 4 == 0 && part == 5) {
                        throw std::runtime_error("part failed");
                    }
                });
            }
            try {
                run_tasks(parts);
            } catch (const std::runtime_error&) {
                errors_seen.fetch_add(1);
            }
        });
    }
    pool.WaitIdle();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].load(), 1) << i;
    }
    EXPECT_EQ(errors_seen.load(), kItems / 4);
}

}  // namespace
