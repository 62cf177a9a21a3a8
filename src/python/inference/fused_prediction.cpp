/*
 * Turns the prediction maps of three models into one. Each map is first read into an Answer, which
 * holds the vote, a copy of the host's probabilities and the same values as C++ numbers. Labels
 * and numbers are checked before either voting method runs, and both methods give an Outcome from
 * which the result map is built. A model that predicts alone goes through the number check only.
 */
#include "python/inference/fused_prediction.h"

#include "python/inference/maps.h"

namespace kivrel::python {
namespace {

/// One model's prediction as the vote reads it: the host's map of probabilities, and its numbers.
struct Answer {
    Vote vote;
    nb::dict probabilities;
    Probabilities numbers;
};

struct Outcome {
    Vote vote;
    nb::dict probabilities;
};

template <class Value>
auto for_each_model(const PerModel<Value>& values, auto convert) {
    // The element type follows from what `convert` returns, and each result keeps its model's
    // position.
    PerModel<std::remove_cvref_t<decltype(convert(values.front()))>> converted;
    std::ranges::transform(values, converted.begin(), convert);
    return converted;
}

/// An integer key stays a class number, so that its order is that of numbers and the host gets its own key back.
Label label_of(nb::handle key) {
    // As integers, 2 comes before 10; as text, "10" would come before "2". A Python bool passes
    // this check too.
    if (PyLong_Check(key.ptr())) return as_int(key);
    return as_text(key);
}

Probabilities as_numbers(const nb::dict& probabilities) {
    Probabilities numbers;
    // Should two keys turn into the same label, the first one stays.
    for (const auto [label, probability] : probabilities) numbers.emplace(label_of(label), as_float(probability));
    return numbers;
}

double confidence_of(nb::handle prediction) { return as_float(entry_or(prediction, "confidence", 0.0)); }

Answer answer_of(nb::handle prediction) {
    // Copied because the winner's map goes into the result, which must not share a dict with the
    // model's prediction. A missing, None or empty entry gives an empty map.
    nb::dict probabilities = copy_map(true_entry_or(prediction, "probabilities", nb::dict()));
    Probabilities numbers = as_numbers(probabilities);
    return {{as_text(entry_or(prediction, "label", "")), confidence_of(prediction)}, probabilities, numbers};
}

PerModel<Probabilities> numbers_of(const PerModel<Answer>& answers) {
    return for_each_model(answers, [](const Answer& answer) { return answer.numbers; });
}

/// The winner's probabilities go on as they are, in its own order.
Outcome by_hard_vote(const PerModel<Answer>& answers) {
    const std::size_t winner =
        hard_vote_winner(for_each_model(answers, [](const Answer& answer) { return answer.vote; }));
    return {answers[winner].vote, answers[winner].probabilities};
}

/// Keyed by the first model's own keys.
Outcome by_average(const PerModel<Answer>& answers, const VotingWeights& weights) {
    // The handles are borrowed from the first answer's map, which outlives this function.
    std::map<Label, nb::handle> keys;
    for (const auto [key, _] : answers[primary_model].probabilities) keys.emplace(label_of(key), key);
    const Probabilities average = weighted_average(numbers_of(answers), weights);
    const nb::dict map;
    // `at` finds every label because fuse_predictions has already required the same labels of all
    // three models.
    for (const auto& [label, probability] : average) map[keys.at(label)] = to_python(probability);
    // Label and confidence come from the same averaged entry; the models' own labels and
    // confidences play no part here.
    const auto& [label, probability] = most_probable(average);
    return {{as_text(keys.at(label)), probability}, map};
}

}  // namespace

VotingWeights voting_weights(nb::handle weights) {
    const auto values = from_python<std::vector<nb::object>>(weights);
    // The copy below goes into an array of fixed size without a bounds check, so the count must be
    // right first.
    if (values.size() != model_count) throw ValueError("投票权重必须正好包含三个数值");
    VotingWeights numbers{};
    std::ranges::transform(values, numbers.begin(), as_float);
    return normalize_weights(numbers);
}

nb::dict fuse_predictions(const PerModel<nb::object>& predictions, VotingMethod method, const VotingWeights& weights) {
    const PerModel<Answer> answers = for_each_model(predictions, answer_of);
    require_same_labels(numbers_of(answers));
    // This has to precede the vote, since comparisons with NaN are false and would make the choice
    // of a winner meaningless.
    for (std::size_t model = 0; model < model_count; ++model) {
        require_finite(model, answers[model].vote.confidence, answers[model].numbers);
    }
    const Outcome outcome = method == VotingMethod::hard_vote ? by_hard_vote(answers) : by_average(answers, weights);
    const Vote& vote = outcome.vote;
    // The weights are reported for a hard vote as well, though only the average uses them.
    // "motion_label" is None for a static result.
    return make_dict({{"label", vote.label},
                      {"confidence", vote.confidence},
                      {"probabilities", outcome.probabilities},
                      {"is_static", vote.is_static()},
                      {"motion_command", !vote.is_static()},
                      {"motion_label", vote.is_static() ? std::nullopt : std::optional(vote.label)},
                      {"voting_method", method},
                      {"voting_weights", to_list(weights)}});
}

void require_finite_prediction(nb::handle prediction) {
    const nb::object probabilities = entry_or_none(prediction, "probabilities");
    // None, or anything else that is not a dict, counts as no map, which leaves only the
    // confidence to check.
    const bool has_map = PyDict_Check(probabilities.ptr());
    require_finite(primary_model, confidence_of(prediction),
                   has_map ? as_numbers(nb::borrow<nb::dict>(probabilities)) : Probabilities{});
}

}  // namespace kivrel::python
