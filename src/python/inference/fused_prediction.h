// The vote, on prediction maps as the model runtimes give them.
#pragma once

#include "python/call.h"
#include "realtime/inference/fusion.h"

namespace kivrel::python {

/// A sequence of three numbers, normalised. Throws ValueError if it is not one.
VotingWeights voting_weights(nb::handle weights);

/// A new map. Throws ValueError unless the three have probabilities for the same labels, and every confidence and
/// probability is a finite number.
nb::dict fuse_predictions(const PerModel<nb::object>& predictions, VotingMethod method, const VotingWeights& weights);

/// For a model that predicts alone: throws ValueError if its confidence, or a probability of its map if it has one,
/// is not a finite number, and TypeError if one is no number at all.
void require_finite_prediction(nb::handle prediction);

}  // namespace kivrel::python
