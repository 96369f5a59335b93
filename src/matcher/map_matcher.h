// A hidden-Markov map matcher over a MatchNetwork: GPS points of trips to the links they were
// driven on and the routes between them.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "matcher/match_network.h"
#include "runtime/progress.h"

// The model's parameters, in metres. Defaults: sigma is Newson and Krumm's (2009) estimate of GPS
// noise; the rest are this matcher's choices (see MapMatcher's docstring).
struct MatchParameters {
    double sigma = 4.07;            // GPS noise: emission exp(-0.5 (distance / sigma)^2)
    double beta = 20.0;             // transition exp(-|route - straight line| / beta)
    double radius = 50.0;           // candidate links within this distance of a point
    std::size_t max_candidates = 12;  // roads per point, both directions of a road counting once
    double cut_off_factor = 2.0;    // routes longer than this x straight line + slack are not followed
    double u_turn_penalty = 50.0;   // added to a route that turns back onto the link it leaves

    // Throws invalid_argument for a value that is not finite, negative, or zero where zero makes
    // no model (sigma, beta, radius, max_candidates, cut_off_factor).
    void check() const;
    // The cut-off's slack: candidates lie up to `radius` from their points at either end.
    double slack() const { return 2.0 * radius; }
    // A move backwards along one link no longer than this is taken as GPS noise around a slow or
    // stopped vehicle: it costs its length instead of a loop round the block.
    double backward_tolerance() const { return 2.0 * sigma; }
};

// The points of one call, row by row; rows of different trips may interleave. `time` is empty or
// has a value per row.
struct MatchPoints {
    std::vector<int> trip;
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> time;

    std::size_t size() const { return trip.size(); }
};

// The link a point was matched to (-1: unmatched), the metres along its segment from the tail to
// the matched position, and the point's distance to the segment (NaN both when unmatched).
struct MatchedPoint {
    int link = -1;
    double offset = std::numeric_limits<double>::quiet_NaN();
    double distance = std::numeric_limits<double>::quiet_NaN();
};

struct MatchResult {
    std::vector<MatchedPoint> points;  // one per input row, in input order
    std::vector<int> trips;            // trip ids in the order they first appear
    // Per trip (same order): the node ids of each matched piece's route, pieces in trip order.
    // The trip breaks between two pieces; a trip without a matched point has none.
    std::vector<std::vector<std::vector<int>>> pieces;
};

class MapMatcher {
public:
    // Throws invalid_argument for bad parameters.
    MapMatcher(std::shared_ptr<const MatchNetwork> network, MatchParameters parameters);

    // Matches every trip, spread over `workers` threads (the result does not depend on their
    // number); counts finished trips in `progress`. Throws invalid_argument, before any work, for
    // columns of unequal length, a coordinate or time that is not finite, a trip of one point, or
    // time decreasing within a trip.
    MatchResult match(const MatchPoints& points, std::size_t workers, progress::Counter& progress) const;

    const MatchNetwork& network() const { return *network_; }
    const MatchParameters& parameters() const { return parameters_; }

private:
    std::shared_ptr<const MatchNetwork> network_;
    MatchParameters parameters_;
};
