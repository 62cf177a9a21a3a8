// The one object through which the application exchanges presets with the preset server. A network job runs one
// operation at a time on its own thread, while the host's thread reads the remembered catalog and works on the
// library; the catalog lock guards what both of them see.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "presets/exchange/dav_client.h"
#include "presets/exchange/exchange_error.h"
#include "presets/exchange/records.h"

namespace kivrel {

enum class UploadKind { binding, bundle };

/// What a submission uploads, and the limit of every read-back of it.
struct UploadUnit {
    Bytes content;
    /// Of `content`.
    std::string sha256;
    std::int64_t read_back_limit = 0;

    /// The digest is computed only for bytes of the right length.
    bool matches(const Bytes& read_back) const;
};

/// The longest display name, in characters, that a rename accepts.
inline constexpr std::size_t safe_alias_limit = 128;

class ControllerPresetWebDavService {
public:
    /// Reads nothing and contacts nothing. `client` must outlive the service.
    ControllerPresetWebDavService(WebDavOperations& client, Path local_root, ControllerPresetNetworkConfig config,
                                  SubmissionIdentity identity);

    const Path& local_root() const { return local_root_; }

    /// The remote ids of the last catalog check that completed.
    std::vector<std::string> last_remote_ids() const;

    /// The library's own refusals pass unchanged.
    std::vector<ControllerPreset> load_local_presets() const;
    /// The id is normalised first; ControllerDeploymentError when the library has no such preset.
    ControllerPreset preset_by_id(std::string_view preset_id) const;
    /// Gives a preset the user's name, and returns it as the library reads afterwards.
    ControllerPreset rename_preset(std::string_view preset_id, std::string_view display_name) const;

    /// Lists the published presets and remembers them. A failure or cancellation remembers nothing.
    ControllerPresetCatalogResult detect_catalog(const CancelCheck& cancelled);
    /// From what the last check remembered, without the network. The ids that the last download refused do not
    /// count as new.
    ControllerPresetCatalogResult current_catalog_result() const;

    /// Fetches every new preset into a fresh temporary folder. A preset that breaks a rule is only counted; any
    /// other failure, a cancellation included, removes the folder and passes on.
    DownloadedControllerPresetBatch download_new_presets(const CancelCheck& cancelled);
    /// Writes the server's "uevr" folder below `destination` and returns its validated payload. Content that breaks
    /// a rule is ControllerPresetSchemaError.
    UevrPresetPayload download_uevr_payload(const PathParts& remote_uevr_root, const Path& destination,
                                            const CancelCheck& cancelled);

    /// Uploads the preset's binding under a fresh name, create-only, and reads it back.
    ControllerPresetSubmissionResult submit_installed_binding(const Path& steamvr_root, std::string_view preset_id,
                                                              const CancelCheck& cancelled);
    /// A plain binding document is read back within the binding limit, a UEVR bundle within the bundle limit.
    UploadUnit upload_unit(UploadKind kind, Bytes content, std::string sha256) const;
    /// At most five fresh names. A lost answer is settled by reading the target back, and then the same name is
    /// tried once more.
    ControllerPresetSubmissionResult upload_prepared_submission(const ControllerPreset& preset, const UploadUnit& unit,
                                                                const CancelCheck& cancelled);
    /// Whether the target holds exactly the unit; a missing target is a no.
    bool confirm_uncertain_upload(const PathParts& path, const UploadUnit& unit);

private:
    std::set<std::string> local_ids() const;
    ControllerPresetImportCandidate download_preset(const std::string& id, const Path& batch_root,
                                                    const std::set<std::string>& local_keys,
                                                    const std::set<std::string>& new_keys,
                                                    const CancelCheck& cancelled);
    ControllerPresetSubmissionResult verify(const PathParts& path, const UploadUnit& unit, std::int64_t status,
                                            const ControllerPreset& preset);

    WebDavOperations& client_;
    const Path local_root_;
    const ControllerPresetNetworkConfig config_;
    const SubmissionIdentity identity_;

    /// Never held across file or network access.
    mutable std::recursive_mutex catalog_lock_;
    std::vector<std::string> last_remote_ids_;
    std::set<std::string> rejected_remote_ids_;
};

/// Removes a downloaded batch's folder as far as it can, if its name begins with `batch_folder_prefix`; any other
/// folder stays. Never throws for a failed removal, and may be repeated.
void remove_batch_folder(const Path& temporary_root);

/// "在线预设操作失败" for anything but the exchange's, the library's and the preset rules' own errors, whose text
/// is shown as it is.
inline constexpr std::string_view generic_network_failure = "在线预设操作失败";

/// Whether the preset rules accept the text as an id.
bool is_valid_preset_id(std::string_view value);

/// The text's ASCII letters, digits, "_" and "-", every other run made one "_", trimmed of "_" and "-" and cut to
/// `maximum`; "value" when nothing is left.
std::string filename_token(std::string_view value, std::size_t maximum);

/// A new name for each call: user, game, preset, the UTC time and a random suffix, joined by "__".
std::string submission_filename(std::string_view user_id, std::string_view app_key, std::string_view preset_id);

}  // namespace kivrel
