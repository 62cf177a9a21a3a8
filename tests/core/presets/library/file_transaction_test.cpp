/*
 * Checks that a group of file changes stands whole or is undone, that a journal tells a later run
 * which, and that a single file is replaced in one step. Faults and rival changes come in through
 * file systems that override or watch single calls, so each lands at a fixed point and not by
 * chance. A transaction that ends without a commit rolls back in its destructor, so several live
 * in a block or lambda that closes before the disk is compared.
 */
#include "presets/library/file_transaction.h"

#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#endif

#include "platform/environment.h"
#include "platform/folder_fixture.h"
#include "presets/acting_files.h"
#include "presets/faulty_files.h"
#include "presets/library/atomic_files.h"
#include "presets/library/operation_folder.h"
#include "support/json_reader.h"

namespace kivrel {
namespace {

using platform::read_file;
using Transaction = InFolder;
using AtomicFiles = InFolder;
using Journal = InFolder;

TEST_F(Transaction, LeavesNoTraceWhicheverOperationFails) {
    make_readonly(put("source", "copied"));
    // The old text need not parse, since write_json replaces the file whole; its line end shows
    // that a rollback brings back the exact bytes.
    make_readonly(put("old.json", "not even JSON\r\n"));
    const auto before = contents();
    for (int operation = 0;; ++operation) {
        FaultyFiles faulty(operation);
        const bool done = platform::succeeds([&] {
            FileTransaction transaction(faulty);
            transaction.write_json(at("old.json"), 1);
            transaction.write_json(at("new/new.json"), 2);
            transaction.copy(at("source"), at("new/new.json"));
            transaction.copy(at("source"), at("old.json"));
            transaction.commit();
        });
        // A round either finishes or meets its fault; one that did both would have swallowed the
        // error.
        ASSERT_NE(done, faulty.has_failed());
        if (done) break;
        ASSERT_EQ(contents(), before) << "operation " << operation;
    }
    // The source, old.json and new/new.json remain: the later copies win over the JSON 1 and 2
    // written before them in the same transaction.
    EXPECT_THAT(contents(), testing::AllOf(testing::SizeIs(3), testing::Each(testing::Pair(testing::_, "copied"))));
}

TEST_F(Transaction, TruncatesNothingOnAFullDisk) {
    FaultyFiles full(0, FaultyFiles::Fault::disk_full);
    {
        FileTransaction transaction(full);
        transaction.remember_original(put("untouched", "kept"));
        transaction.remember_original(put("changed", "old"));
        transaction.remember_original(at("created"));
        put("changed", "new");
        put("created", "new");
    }
    // Removing "created", which had no original, needs no room. "changed" cannot get its old bytes
    // back, so it must keep "new" whole and not be left empty.
    EXPECT_EQ(contents(), (std::map<Path, std::string>{{at("untouched"), "kept"}, {at("changed"), "new"}}));
}

TEST_F(Transaction, BringsBackAFileWhoseFolderIsGone) {
    {
        FileTransaction transaction(files);
        transaction.remember_original(put("gone/file", "old"));
        // A folder is refused, yet the file remembered before it must still be restored, which
        // means making its folder again.
        EXPECT_THROW(transaction.remember_original(at("gone")), OsError);
        files.remove_tree(at("gone"));
    }
    EXPECT_EQ(read_file(at("gone/file")), "old");
}

// A journal left by an earlier run is read by its texts, so they stay as they are.
TEST_F(Journal, WritesAndReadsEachStateByItsText) {
    OperationFolder operation(files, root, "operation-", "test");
    const auto written = [&] {
        return parse_json(read_file(operation.path() / "journal.json"), JsonDialect::strict).text_of("state");
    };
    EXPECT_EQ(written(), "preparing");
    for (const auto& [state, text] : {std::pair{OperationState::preparing, "preparing"},
                                      {OperationState::changing, "changing"},
                                      {OperationState::committed, "committed"},
                                      {OperationState::undone, "undone"}}) {
        operation.journal().record(files, state);
        EXPECT_EQ(written(), text);
        EXPECT_EQ(OperationJournal(root, {{"state", text}}).state(), state) << text;
    }
    // A text that names no state, a number and a null all read as no state, without an error.
    for (const Json& unknown : {Json("changed"), Json(1), Json()})
        EXPECT_EQ(OperationJournal(root, {{"state", unknown}}).state(), std::nullopt);
    EXPECT_EQ(OperationJournal(root, {}).state(), std::nullopt);
    operation.remove(files, OperationState::committed);
}

// Should the journal not take the commit, a later recovery must not undo a change that stands.
TEST_F(Journal, ACommitThatCannotBeRecordedIsNeverUndone) {
    struct NoJournalAfterTheChange : platform::FileSystem {
        bool armed = false;
        void replace(const Path& source, const Path& path) override {
            // Only the journal's replace fails, and only once armed, so the records made before
            // the change still go through.
            if (armed && file_name(path) == "journal.json") throw OsError(std::errc::no_space_on_device, path);
            FileSystem::replace(source, path);
        }
    } files_that_fill;
    put("file", "old");
    {
        FileTransaction transaction(
            files_that_fill,
            KeepFolder{.parent = root, .prefix = ".kivrels-test-", .operation = "test", .incomplete_rollback = "；"});
        transaction.write_json(at("file"), "new");
        // Armed between the change and the commit, so that the record that fails is the commit's.
        // The commit must not throw, as nothing here catches it.
        files_that_fill.armed = true;
        transaction.commit();
    }
    recover_stranded(files, root, ".kivrels-test-", [&](OperationJournal& journal) {
        return undo_stranded_transaction(files, journal, {{.folder = root}});
    });
    EXPECT_EQ(parse_json(read_file(at("file")), JsonDialect::strict), Json("new"));
}

#ifndef _WIN32
// Another user who may write the folder where the transaction keeps its copies exchanges its own folder, by its name,
// for another once it is made: the copies and their index still go into the folder that it made, and none into the
// other one.
TEST_F(Transaction, KeepsItsCopiesInTheFolderItMadeWhateverLiesAtItsName) {
    put("file", "old");
    put("other/theirs", "");
    std::optional<Path> kept_name;
    ActingFiles exchanging([&](ActingFiles::Change, const Path& path) {
        // Acts once, at the first kept copy, when the folder already exists under its name.
        if (kept_name || file_name(path) != "0000") return;
        kept_name = path.parent_path();
        // RENAME_EXCHANGE swaps both names in one step, so a later use of the old name finds a
        // folder there, but the wrong one.
        ASSERT_EQ(renameat2(AT_FDCWD, kept_name->c_str(), AT_FDCWD, at("other").c_str(), RENAME_EXCHANGE), 0);
    });
    FileTransaction transaction(
        exchanging,
        KeepFolder{.parent = root, .prefix = ".kivrels-test-", .operation = "test", .incomplete_rollback = "；"});
    transaction.write_json(at("file"), "new");
    ASSERT_TRUE(kept_name.has_value());
    // The folder that the transaction made lies at "other" now, and the other one at its name.
    EXPECT_EQ(read_file(at("other/0000")), "old");
    EXPECT_TRUE(platform::is_file(at("other/index.json")));
    EXPECT_EQ(platform::list_folder(*kept_name), std::vector{*kept_name / "theirs"});
}
#endif

TEST_F(AtomicFiles, JsonHasTheSystemsLineEnds) {
    atomic_json_write(files, at("a.json"), JsonObject{{"名", "a\nb"}});
    // Only the line ends between tokens differ by system; the newline inside the value stays an
    // escape on both.
    EXPECT_EQ(read_file(at("a.json")),
              platform::is_windows() ? "{\r\n   \"名\": \"a\\nb\"\r\n}\r\n" : "{\n   \"名\": \"a\\nb\"\n}\n");
}

TEST_F(AtomicFiles, TwoThreadsDoNotShareATemporaryFile) {
    struct Overtaken : platform::FileSystem {
        void replace(const Path& source, const Path& destination) override {
            // The second write runs from start to end while the first has its temporary file ready
            // but not yet in place. With a shared name it would move that file away, and the
            // replace below would find nothing. It goes through local_files because this override
            // would call itself without end.
            std::thread([&] { atomic_write(platform::local_files(), destination, "second"); }).join();
            FileSystem::replace(source, destination);
        }
    } overtaken;
    atomic_write(overtaken, at("file"), "first");
    EXPECT_EQ(read_file(at("file")), "first");
}

// The temporary file beside it must fit the file system too.
TEST_F(AtomicFiles, WritesAFileWhoseNameIsAsLongAsTheSystemAllows) {
    std::string accented;
    // In UTF-8 "é" takes two bytes, so 127 of them and an "x" make 255 bytes, as long as the other
    // name. Cutting this name at an odd byte would split a letter.
    for (int count = 0; count < 127; ++count) accented += "é";
    for (const std::string& name : {std::string(255, 'x'), accented + "x"}) {
        atomic_write(files, at(name), "bytes");
        EXPECT_EQ(read_file(at(name)), "bytes");
    }
}

TEST_F(AtomicFiles, ABackupIsNamedWithTheTime) {
    const Path backup = backup_file(files, put("绑定.json", "bytes"));
    std::string shape = file_name(backup);
    // Every digit becomes 0, so the shape is the same at any time: "20" and "37" both turn into
    // "00".
    std::ranges::replace_if(shape, [](char c) { return c >= '0' && c <= '9'; }, '0');
    EXPECT_EQ(shape, "绑定.json.bak.00000000-000000-000000");
    EXPECT_EQ(read_file(backup), "bytes");
    EXPECT_THAT([&] { backup_file(files, at("missing")); }, throws_os_error(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace kivrel
