// The application's identity: SHA-1 against published vectors, the name-based AppId against
// Python's uuid.uuid5 over our namespace, the version order, and the look-up of an earlier
// installation's entry in both roots and the 64-bit view, over the recording fake.
#include "app/app_identity.h"

#include <string>

#include "app/manifest.h"
#include "gtest/gtest.h"
#include "rtl/files.h"
#include "rtl/temp_folder.h"
#include "support/recording_os_services.h"

namespace {

using app::TVersionOrder;
using support::TRootKey;

// Follows an installation's identity from title to registry: a title is hashed into an AppId, a
// manifest may supply one instead, the AppId names an uninstall key, and the entry under that key
// yields the folder and version that a new setup is compared with. Apart from the name-based test,
// the tests walk tables of cases and trace the current one, so a failure names its row. Hex makes
// a digest comparable with the vectors by writing the high half of a byte first, so 0xDA becomes
// "da". The look-up test shares one real folder between its rows but gives each row a fresh fake
// registry.
std::string Hex(const std::array<std::uint8_t, 20>& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

TEST(AppIdentity, Sha1_PublishedVectors) {
    struct TCase {
        std::string input;
        const char* digest;
    };
    // The lengths exercise the padding: 56 bytes leave no room in the 64-byte block for the end
    // mark and the 8-byte length, so a second block is needed, and 1,000,000 bytes fill exactly
    // 15,625 blocks, so the padding takes a block of its own.
    const TCase cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(Hex(app::Sha1(c.input)), c.digest);
    }
}

TEST(AppIdentity, NameBasedAppId_AgreesWithUuid5_AndIsAManifestAppId) {
    // python3 -c "import uuid; print(uuid.uuid5(uuid.UUID('5C3E9A71-2D84-4B6F-9E10-
    //   C752A83BD406'), 'Sample Synth'))"
    EXPECT_EQ(app::NameBasedAppId("Sample Synth"), "{C4E168C0-C549-5E4B-A3F6-B71C38411115}");
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "e" would become part of \x9F.
    EXPECT_EQ(app::NameBasedAppId("Gr\xC3\xBC\xC3\x9F"
                                  "e"),
              "{75F03064-6D34-53A1-8CCC-FD352A0AF155}");
    // Letter case counts, so a title respelled in another case is a different application.
    EXPECT_NE(app::NameBasedAppId("Sample Synth"), app::NameBasedAppId("sample synth"));
    EXPECT_TRUE(app::IsAppIdText(app::NameBasedAppId("")));
}

TEST(AppIdentity, ManifestAppId_OnlyARegistryFormGuid) {
    struct TCase {
        const char* line;
        const char* app_id;
    };
    // Key case and surrounding blanks are forgiven, the value's form is not. The misplaced hyphen
    // and the "G" keep the right length of 38 characters, so a length check alone would let them
    // through.
    const TCase cases[] = {
        {"AppId={C4E168C0-C549-5E4B-A3F6-B71C38411115}", "{C4E168C0-C549-5E4B-A3F6-B71C38411115}"},
        {" appid = {C4E168C0-C549-5E4B-A3F6-B71C38411115} ",
         "{C4E168C0-C549-5E4B-A3F6-B71C38411115}"},
        {"AppId={c4e168c0-c549-5e4b-a3f6-b71c38411115}", ""},  // lower case
        {"AppId=C4E168C0-C549-5E4B-A3F6-B71C38411115", ""},    // no braces
        {"AppId={C4E168C0C549-5E4B-A3F6-B71C38411115-}", ""},  // hyphen misplaced
        {"AppId={C4E168C0-C549-5E4B-A3F6-B71C3841111G}", ""},  // not hexadecimal
        {"AppId=", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(app::ParseManifest(std::string("Title=T\n") + c.line).app_id, c.app_id);
    }
}

TEST(AppIdentity, CompareVersions_DottedNumbers) {
    struct TCase {
        const char* installed;
        const char* offered;
        TVersionOrder order;
    };
    // The order tells how the offered version stands to the installed one. Parts compare as
    // numbers, so 1.10 is above 1.9 although it sorts lower as text; a missing part counts as 0,
    // and an unknown installed version makes any offer here newer.
    const TCase cases[] = {
        {"v1.0 ", "v2.0 ", TVersionOrder::voNewer},    {"v1.10 ", "v1.9 ", TVersionOrder::voOlder},
        {"v2.4.1 ", "v2.4.1 ", TVersionOrder::voSame}, {"v2.4 ", "v2.4.0 ", TVersionOrder::voSame},
        {"v1.02 ", "v1.2 ", TVersionOrder::voSame},    {"v1.0b ", "v1.0c ", TVersionOrder::voNewer},
        {"", "v1.0 ", TVersionOrder::voNewer},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " -> " + c.offered);
        EXPECT_EQ(app::CompareVersions(c.installed, c.offered), c.order);
    }
}

TEST(AppIdentity, FindInstalledEntry_RootsViewsAndDamagedEntries) {
    rtl_test::TempFolder temp;
#ifdef _WIN32
    const std::string folder = temp.Path() + "\\Apps\\Sample Synth";
#else
    const std::string folder = temp.Path() + "\\C:\\Apps\\Sample Synth";
#endif
    ASSERT_TRUE(rtl::ForceDirectories(folder));
    const std::string kId = "{C4E168C0-C549-5E4B-A3F6-B71C38411115}";
    // The fake's maps are keyed without the first character of the key path.
    const std::string key = app::UninstallKeyOfAppId(kId).substr(1);
    enum TWhere { wNone, wUser, wMachine, wMachine64 };
    struct TCase {
        const char* name;
        std::string app_id;
        TWhere where;
        std::string location;
        bool found;
    };
    // In the "no AppId" row the entry does exist under kId's key, so the miss comes from the empty
    // identifier.
    const TCase cases[] = {
        {"no AppId", "", wUser, folder, false},
        {"no entry", kId, wNone, folder, false},
        {"current user", kId, wUser, folder, true},
        {"machine", kId, wMachine, folder, true},
        {"machine, 64-bit view", kId, wMachine64, folder, true},
        {"trailing separator", kId, wUser, folder + "\\", true},
        {"folder gone", kId, wUser, folder + " 2", false},
        {"damaged: relative", kId, wUser, "Apps\\Sample Synth", false},
        {"damaged: empty", kId, wMachine, "", false},
        {"damaged: a drive root", kId, wUser, "C:\\", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake per row keeps an entry written for one row from being found by the next.
        support::testing::TRecordingOsServices os;
        support::testing::TScopedOsServices installed_os(os);
        if (c.where != wNone) {
            // A reference is needed here: the values must land in the fake's own map, not in a
            // copy.
            auto& values = c.where == wMachine64 ? os.registry_64[{TRootKey::rkLocalMachine, key}]
                           : c.where == wMachine ? os.registry[{TRootKey::rkLocalMachine, key}]
                                                 : os.registry[{TRootKey::rkCurrentUser, key}];
            values["InstallLocation"] = c.location;
            values["DisplayVersion"] = "v1.0 ";
        }
        const app::TInstalledEntry entry = app::FindInstalledEntry(c.app_id);
        EXPECT_EQ(entry.found, c.found);
        if (c.found) {
            // This also holds for the row stored with a trailing separator, so the returned folder
            // has it removed.
            EXPECT_EQ(entry.folder, folder);
            EXPECT_EQ(entry.version, "v1.0 ");
            EXPECT_EQ(entry.root,
                      c.where == wUser ? TRootKey::rkCurrentUser : TRootKey::rkLocalMachine);
            EXPECT_EQ(entry.in_64bit_view, c.where == wMachine64);
        }
    }
}

}  // namespace
