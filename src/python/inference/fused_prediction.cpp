#include "python/inference/fused_prediction.h"

#include "python/inference/maps.h"

namespace kivrel::python {
namespace {

struct Outcome {
    Vote vote;
    nb::dict probabilities;
};

template <class Value>
auto for_each_model(const PerModel<Value>& values, auto convert) {
    PerModel<decltype(convert(values.front()))> converted;
    std::ranges::transform(values, converted.begin(), convert);
    return converted;
}

nb::dict probabilities_of(nb::handle prediction) {
    return copy_map(true_entry_or(prediction, "probabilities", nb::dict()));
}

std::set<std::string> labels_of(const nb::dict& probabilities) {
    const std::vector<std::string> labels = each(probabilities, as_text);
    return {labels.begin(), labels.end()};
}

Vote vote_of(nb::handle prediction) {
    return {as_text(entry_or(prediction, "label", "")), as_float(entry_or(prediction, "confidence", 0.0))};
}

Probabilities as_numbers(const nb::dict& probabilities) {
    Probabilities numbers;
    for (const auto [label, probability] : probabilities) numbers.emplace(as_text(label), as_float(probability));
    return numbers;
}

/// The winner's probabilities go on as they are, in its own order.
Outcome by_hard_vote(const PerModel<nb::object>& predictions, const PerModel<nb::dict>& probabilities) {
    const PerModel<Vote> votes = for_each_model(predictions, vote_of);
    const std::size_t winner = hard_vote_winner(votes);
    return {votes[winner], probabilities[winner]};
}

Outcome by_average(const PerModel<nb::dict>& probabilities, const VotingWeights& weights) {
    const Probabilities average = weighted_average(for_each_model(probabilities, as_numbers), weights);
    const nb::dict map;
    for (const auto& [label, probability] : average) put(map, {{label, probability}});
    return {most_probable(average), map};
}

}  // namespace

VotingWeights voting_weights(nb::handle weights) {
    const auto values = from_python<std::vector<nb::object>>(weights);
    if (values.size() != model_count) throw ValueError("投票权重必须正好包含三个数值");
    VotingWeights numbers{};
    std::ranges::transform(values, numbers.begin(), as_float);
    return normalize_weights(numbers);
}

nb::dict fuse_predictions(const PerModel<nb::object>& predictions, VotingMethod method, const VotingWeights& weights) {
    const PerModel<nb::dict> probabilities = for_each_model(predictions, probabilities_of);
    require_same_labels(for_each_model(probabilities, labels_of));
    const Outcome outcome = method == VotingMethod::hard_vote ? by_hard_vote(predictions, probabilities)
                                                              : by_average(probabilities, weights);
    const Vote& vote = outcome.vote;
    return make_dict({{"label", vote.label},
                      {"confidence", vote.confidence},
                      {"probabilities", outcome.probabilities},
                      {"is_static", vote.is_static()},
                      {"motion_command", !vote.is_static()},
                      {"motion_label", vote.is_static() ? std::nullopt : std::optional(vote.label)},
                      {"voting_method", method},
                      {"voting_weights", to_list(weights)}});
}

}  // namespace kivrel::python
