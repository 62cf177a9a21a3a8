/*
 * Matches recorded paths against a list of places, where one fitting place is enough and an empty
 * list refuses everything.
 */
#include "presets/library/put_back_places.h"

#include <algorithm>
#include <string>

#include "platform/files.h"

namespace kivrel {

bool is_put_back_place(const std::vector<PutBackPlace>& places, const Path& recorded) {
    return std::ranges::any_of(places, [&](const PutBackPlace& place) {
        const std::optional<std::vector<std::string>> names = platform::names_below(recorded, place.folder);
        // `names` is tested first because the size and last name are read through it; the link
        // check comes last, after the comparisons by name.
        return names && (!place.depth || names->size() == *place.depth) &&
               (place.only_name.empty() || platform::same_path(path_from(names->back()), path_from(place.only_name))) &&
               platform::reached_without_links(recorded, place.folder);
    });
}

bool is_put_back_folder(const std::vector<PutBackPlace>& places, const Path& recorded, const Path& file) {
    // Requiring `file` below the folder rules out unrelated folders, even those inside a place.
    return platform::names_below(file, recorded) && std::ranges::any_of(places, [&](const PutBackPlace& place) {
               return platform::reached_without_links(recorded, place.folder);
           });
}

}  // namespace kivrel
