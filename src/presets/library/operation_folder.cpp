#include "presets/library/operation_folder.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/held_folder.h"
#include "platform/ownership.h"
#include "platform/process.h"
#include "presets/deployment_error.h"
#include "presets/library/atomic_files.h"
#include "presets/library/kept_originals.h"
#include "support/json_reader.h"
#include "support/json_writer.h"

namespace kivrel {
namespace {

constexpr std::string_view lock_name = "lock";
constexpr std::string_view journal_name = "journal.json";
/// What the operation moved in from the player's tree, by its name in the folder: {name: `EntryIdentity::text`}.
constexpr std::string_view carried_key = "carried";

/// The operation's own folder, held from its making, and the lock in it.
struct NewFolder {
    platform::HeldFolder folder;
    platform::FileLock lock;
};

/// A recovery removes a folder that it finds empty, so the lock may find its folder gone: then another is made. The
/// folder is made through the held parent and is private from its birth, and what is made in it later inherits that
/// on Windows; one that another user exchanged for it by name before it was held is left to him. The lock file, which
/// no one reads, keeps the mode that the file lock gives it: on Windows it is held open unshared.
NewFolder held_new_folder(platform::FileSystem& files, const platform::HeldFolder& parent, std::string_view prefix) {
    // Another user who may write in the parent can take each new folder's place as it is made: this many in a row
    // are no race with a recovery, and the run ends rather than trying for ever.
    constexpr int tries = 64;
    for (int tried = 0;; ++tried) {
        if (tried == tries) {
            throw OsError(
                fmt::format("{} 中新建的目录一再被其他用户的目录替换，无法建立本操作的目录", path_text(parent.path())));
        }
        const std::string name = scratch_name(prefix);
        try {
            files.create_folder_in(parent, name, platform::NewFolder::private_to_user);
            platform::HeldFolder held = parent.folder(name);
            if (const platform::Account owner = held.ownership().owner;
                owner != platform::Account::current() && !owner.is_administrator())
                continue;
            held.make_private();
            platform::FileLock lock = platform::FileLock::create_in(held, lock_name);
            return {std::move(held), std::move(lock)};
        } catch (const OsError& error) {
            if (!error.is_not_found() && error.code() != std::errc::file_exists) throw;
        }
    }
}

/// `parent`, made with any missing ancestors, and held.
platform::HeldFolder held_parent(platform::FileSystem& files, const Path& parent) {
    files.create_folders(parent);
    return platform::HeldFolder(parent);
}

/// Why the current user may not let the entry steer a recovery, or nothing where it may. The folder itself is judged
/// alone; an entry directly inside it, with the folder (`platform::is_trusted_in`).
std::optional<std::string> distrust(const platform::Ownership& ownership, const Path& entry,
                                    const platform::Ownership* folder = nullptr) {
    if (folder ? platform::is_trusted_in(*folder, ownership) : platform::is_trusted(ownership)) return std::nullopt;
    if (ownership.owner == platform::Account::current() || ownership.owner.is_administrator())
        return fmt::format("其他用户可以修改 {}，无法信任它", path_text(entry));
    return fmt::format("{} 属于用户 {}，不是本用户或管理员，无法信任它", path_text(entry), ownership.owner.name());
}

/// Why an entry that the operation moved in from a tree of the player's may not be carried back, or nothing where it
/// may: it must be the very entry that it recorded, and no link. It keeps the rights it had where it lay, which may
/// let others change it; it steers nothing, as it is only moved back there.
std::optional<std::string> distrust_carried(const platform::HeldFolder& folder, const std::string& name,
                                            const platform::Ownership& ownership,
                                            const platform::EntryIdentity& recorded) {
    const Path entry = folder.path() / path_from(name);
    if (ownership.reached_otherwise)
        return fmt::format("{} 是链接或另有名字，不是操作移入的那一项，无法信任它", path_text(entry));
    if (folder.identity_of(name) != recorded)
        return fmt::format("{} 不是操作移入的那一项，无法信任它", path_text(entry));
    return std::nullopt;
}

// Through the held folder: a journal that is a link is no journal of ours.
std::optional<OperationJournal> read_journal(const platform::HeldFolder& folder) {
    try {
        Json read = parse_json(folder.read(journal_name), JsonDialect::strict);
        if (JsonObject* entries = read.if_object()) return OperationJournal(folder, std::move(*entries));
    } catch (const Error&) {
    }
    return std::nullopt;
}

/// The entry's ownership; nothing where its own operation removed it meanwhile.
std::optional<platform::Ownership> ownership_if_present(const platform::HeldFolder& folder, const std::string& name) {
    try {
        return folder.ownership_of(name);
    } catch (const OsError& error) {
        if (!error.is_not_found()) throw;
        return std::nullopt;
    }
}

// Whoever may change a kept folder, or what this system wrote directly in it, could have it undo anything that this
// user may write: it steers nothing, whatever its journal says. What the operation made there is judged by its owner
// and by who may change it, with the folder: in a folder that shields its entries, a file of this user's is trusted
// whatever its mode. What it moved in from the player's tree keeps that tree's rights: it is judged as the very entry
// that the journal recorded, by its identity. A journal of an earlier version recorded none: then every entry is
// judged by its own rights alone, as that version did, and on a tree that others may change a recovery refuses. All is
// judged by what is held, so that a folder exchanged for it by name, or a link put in its place, is never the one
// judged; the journal is judged before it is read. What lies deeper is either read through `read_kept_originals`, which
// checks it there, or only moved back or removed as a whole. Gives the journal, nothing where none can be read.
std::optional<OperationJournal> trusted_journal(const platform::HeldFolder& folder, const StrandedAdvice& advice) {
    const platform::Ownership own = folder.ownership();
    if (std::optional<std::string> why = distrust(own, folder.path())) refuse_stranded(folder.path(), {*why}, advice);
    std::optional<OperationJournal> journal;
    if (const std::optional<platform::Ownership> ownership = ownership_if_present(folder, std::string(journal_name))) {
        if (std::optional<std::string> why = distrust(*ownership, folder.path() / path_from(journal_name), &own))
            refuse_stranded(folder.path(), {*why}, advice);
        journal = read_journal(folder);
    }
    // Where there is none yet, nothing was moved in.
    const bool of_earlier_version = journal && !journal->holds(carried_key);
    for (const std::string& name : folder.names()) {
        const std::optional<platform::Ownership> ownership = ownership_if_present(folder, name);
        if (name == journal_name || !ownership) continue;
        const std::optional<platform::EntryIdentity> carried = journal ? journal->carried(name) : std::nullopt;
        if (std::optional<std::string> why =
                carried ? distrust_carried(folder, name, *ownership, *carried)
                        : distrust(*ownership, folder.path() / path_from(name), of_earlier_version ? nullptr : &own))
            refuse_stranded(folder.path(), {*why}, advice);
    }
    return journal;
}

}  // namespace

const platform::HeldFolder& OperationJournal::held() const {
    if (!held_) throw std::logic_error("an operation journal without its held folder");
    return *held_;
}

std::optional<OperationState> OperationJournal::state() const {
    const Json* state = entries_.find("state");
    return state && state->if_text() ? named<OperationState>(*state->if_text()) : std::nullopt;
}

std::optional<platform::EntryIdentity> OperationJournal::carried(std::string_view name) const {
    const Json* carried = entries_.find(carried_key);
    const Json* identity = carried && carried->if_object() ? carried->if_object()->find(name) : nullptr;
    return identity && identity->if_text() ? platform::EntryIdentity::from_text(*identity->if_text()) : std::nullopt;
}

void OperationJournal::carry(std::string_view name, const platform::EntryIdentity& identity,
                             JsonObject& changes) const {
    Json* carried = changes.find(carried_key);
    if (!carried || !carried->if_object()) {
        const Json* recorded = entries_.find(carried_key);
        carried = &changes.set(carried_key, recorded ? *recorded : Json(JsonObject{}));
    }
    carried->if_object()->set(name, identity.text());
}

std::optional<Path> OperationJournal::recorded_folder(std::string_view key) const {
    const Json* recorded = entries_.find(key);
    if (!recorded || recorded->is_null()) return std::nullopt;
    const std::string* text = recorded->if_text();
    if (!text || !path_from(*text).is_absolute())
        throw ControllerDeploymentError(fmt::format("操作日志的条目 {} 无效", key));
    return path_from(*text);
}

void OperationJournal::record(platform::FileSystem& files, OperationState state, const JsonObject& changes) {
    entries_.set("state", std::string(name_of(state)));
    for (const JsonMember& change : changes) entries_.set(change.key, change.value);
    Json* processes = entries_.find("processes");
    if (!processes || !processes->if_array()) processes = &entries_.set("processes", JsonArray{});
    const Json self(static_cast<std::int64_t>(platform::process_id()));
    if (std::ranges::find(*processes->if_array(), self) == processes->if_array()->end())
        processes->if_array()->push_back(self);
    // In a folder that is private from birth, and whose own entries only this user may change.
    replace_whole_in(files, held(), journal_name, strict_indented_json(Json(entries_), 2) + '\n');
}

OperationFolder::OperationFolder(platform::FileSystem& files, const Path& parent, std::string_view prefix,
                                 std::string_view operation, const JsonObject& recorded)
    : OperationFolder(files, held_parent(files, parent), prefix, operation, recorded) {}

OperationFolder::OperationFolder(platform::FileSystem& files, const platform::HeldFolder& parent,
                                 std::string_view prefix, std::string_view operation, const JsonObject& recorded)
    : journal_({}, {}), parent_(parent.again()) {
    NewFolder made = held_new_folder(files, parent, prefix);
    held_.emplace(std::move(made.folder));
    lock_.emplace(std::move(made.lock));
    journal_ = OperationJournal(*held_, {});
    JsonObject first{{"operation", std::string(operation)}, {std::string(carried_key), JsonObject{}}};
    for (const JsonMember& entry : recorded) first.set(entry.key, entry.value);
    try {
        journal_.record(files, OperationState::preparing, first);
    } catch (...) {
        // The lock file was made past the seam of `files`, and so it goes: the folder never served.
        lock_->release();
        held_.reset();
        platform::succeeds([&] { platform::remove_tree_in(platform::local_files(), parent_, file_name(path())); });
        throw;
    }
}

void OperationFolder::remove(platform::FileSystem& files, std::optional<OperationState> final_state) {
    if (final_state == OperationState::committed) {
        record_committed(files);
    } else if (final_state) {
        journal_.record(files, *final_state);
    }
    StrandedFolder own{.path = path(),
                       .parent = parent_.again(),
                       .held = std::move(held_),
                       .lock = std::move(lock_),
                       .journal = std::nullopt};
    remove_stranded(files, own);
}

// A journal that still said "changing" would have the next run undo a change that stands. Without one, the folder
// is refused by name instead, which loses nothing.
void OperationFolder::record_committed(platform::FileSystem& files) {
    try {
        journal_.record(files, OperationState::committed);
    } catch (const OsError&) {
        files.remove_in(*held_, journal_name);
    }
}

std::string folder_listing(const Path& folder) {
    std::vector<std::string> names;
    platform::succeeds([&] {
        for (const Path& entry : platform::list_folder(folder))
            names.push_back(file_name(entry) + (platform::is_folder(entry) ? "/" : ""));
    });
    std::ranges::sort(names);
    return fmt::format("{}", fmt::join(names, ", "));
}

// The journal goes after all that it explains, so that a removal cut short leaves no kept file unexplained. On
// Windows a held file cannot be removed: the lock goes last, once nothing is left that needs it. The folder is emptied
// through the held one, each folder in it held in turn, never through a link put in the place of any; the folder
// itself then goes by its name in the held folder that it lies in, which removes only a link or an empty folder:
// should another be there by now, nothing is lost.
void remove_stranded(platform::FileSystem& files, StrandedFolder& stranded) {
    const platform::HeldFolder& held = *stranded.held;
    for (const std::string& name : held.names()) {
        if (name != journal_name && name != lock_name) platform::remove_tree_in(files, held, name);
    }
    files.remove_in(held, journal_name);
    if (stranded.lock) stranded.lock->release();
    files.remove_in(held, lock_name);
    // On Windows a held folder cannot be removed.
    stranded.held.reset();
    files.remove_in(stranded.parent, file_name(stranded.path));
}

void remove_stranded_temporaries(platform::FileSystem& files, const std::vector<Path>& paths,
                                 const OperationJournal& journal) {
    const Json& processes = journal.entries().find("processes") ? *journal.entries().find("processes") : Json();
    if (!processes.if_array()) return;
    for (const Path& path : paths) {
        if (!platform::is_folder(path.parent_path())) continue;
        for (const Path& sibling : platform::list_folder(path.parent_path())) {
            for (const Json& process : *processes.if_array()) {
                const std::int64_t* id = process.if_integer();
                if (id && is_temporary_sibling(sibling, path, static_cast<std::uint32_t>(*id))) {
                    files.remove_tree(sibling);
                    break;
                }
            }
        }
    }
}

namespace {

/// Only what the first journal write leaves when it dies on the way: the lock, and the journal's temporary file.
bool holds_only_a_start(const std::vector<std::string>& names) {
    return std::ranges::all_of(names, [&](const std::string& name) {
        return name == lock_name || (name.starts_with("." + std::string(journal_name) + ".") && name.ends_with(".tmp"));
    });
}

/// The folder of that name in `parent`, held, if it is a stranded one: nothing for a link, what is no folder or is
/// gone, and a live operation's folder. A folder that only an administrator may read passes on the system's refusal.
std::optional<StrandedFolder> held_stranded(const platform::HeldFolder& parent, const std::string& name) {
    StrandedFolder stranded{.path = parent.path() / path_from(name), .parent = parent.again()};
    try {
        stranded.held.emplace(parent.folder(name));
    } catch (const OsError& error) {
        if (error.is_permission_error()) throw;
        return std::nullopt;
    }
    try {
        stranded.lock = platform::FileLock::take_in(*stranded.held, lock_name);
        if (!stranded.lock) return std::nullopt;
    } catch (const OsError& error) {
        if (!error.is_not_found()) throw;
    }
    return stranded;
}

/// The names in `parent` that begin with `prefix`: each is judged only once it is held.
std::vector<std::string> named_with(const platform::HeldFolder& parent, std::string_view prefix) {
    std::vector<std::string> found;
    for (const std::string& name : parent.names()) {
        if (name.starts_with(prefix)) found.push_back(name);
    }
    return found;
}

}  // namespace

namespace {

using Undo = std::function<std::vector<std::string>(OperationJournal&)>;

/// Brings a judged folder's operation to an end from its journal, read as it was judged: undone where its change had
/// begun, and refused where what it keeps cannot be told to be unneeded.
void finish_from_journal(platform::FileSystem& files, StrandedFolder& stranded, const std::vector<std::string>& names,
                         const Undo& undo, const StrandedAdvice& advice) {
    if (!stranded.journal) {
        if (!stranded.lock || !holds_only_a_start(names))
            refuse_stranded(stranded.path, {"没有可读的操作日志"}, advice);
        return;
    }
    // Written by another version, or not by us.
    if (!stranded.journal->state()) refuse_stranded(stranded.path, {"操作日志的状态无效"}, advice);
    if (stranded.journal->state() != OperationState::changing) return;
    std::vector<std::string> failures;
    try {
        failures = undo(*stranded.journal);
        if (failures.empty()) stranded.journal->record(files, OperationState::undone);
    } catch (const Error& error) {
        failures.push_back(error.message());
    }
    if (!failures.empty()) refuse_stranded(stranded.path, failures, advice);
}

}  // namespace

void recover_stranded(platform::FileSystem& files, const Path& parent, std::string_view prefix, const Undo& undo,
                      const StrandedAdvice& advice) {
    if (!platform::is_folder(parent)) return;
    recover_stranded(files, platform::HeldFolder(parent), prefix, undo, advice);
}

void recover_stranded(platform::FileSystem& files, const platform::HeldFolder& parent, std::string_view prefix,
                      const Undo& undo, const StrandedAdvice& advice) {
    for (const std::string& name : named_with(parent, prefix)) {
        std::optional<StrandedFolder> stranded = held_stranded(parent, name);
        if (!stranded) continue;
        // Judged before anything in it is read but its journal, which is judged before it is read.
        stranded->journal = trusted_journal(*stranded->held, advice);
        const std::vector<std::string> names = stranded->held->names();
        if (names.empty()) {
            // Removed in one step: its maker, if it lives, then makes another.
            stranded->held.reset();
            platform::succeeds([&] { files.remove_in(parent, name); });
            continue;
        }
        finish_from_journal(files, *stranded, names, undo, advice);
        // Nothing in it is needed any more: what cannot go now goes with the next run.
        platform::succeeds([&] { remove_stranded(files, *stranded); });
    }
}

void refuse_stranded(const Path& folder, const std::vector<std::string>& failures, const StrandedAdvice& advice) {
    std::string text = fmt::format("上次中断的操作无法完整撤销，本次操作未执行（恢复目录：{}，内有：{}）：{}",
                                   path_text(folder), folder_listing(folder), fmt::join(failures, "；"));
    if (advice) {
        if (const std::string what_to_do = advice(folder); !what_to_do.empty()) text += "。" + what_to_do;
    }
    throw ControllerDeploymentError(text);
}

}  // namespace kivrel
