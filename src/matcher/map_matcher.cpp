#include "matcher/map_matcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "algorithms/dense_scratch.h"
#include "algorithms/dense_search.h"
#include "algorithms/scratch_pool.h"
#include "algorithms/stamped_table.h"
#include "runtime/batch_runner.h"
#include "runtime/interrupt.h"

namespace {

constexpr double kImpossible = -std::numeric_limits<double>::infinity();
// Log-probability below the best of a step past which a pair of candidates is not followed.
constexpr double kBeam = 10.0;
// The relative (and, in metres, absolute) slack that keeps a RestBound below the true cost.
constexpr double kBoundMargin = 1e-9;

[[noreturn]] void refuse(const std::string& text) { throw std::invalid_argument(text); }

void check_positive(double value, const char* name) {
    if (!(value > 0.0 && value <= kMaxFiniteCost))
        refuse(std::string(name) + " must be a positive finite number of metres, not " + std::to_string(value));
}

// The rows of each trip, in input order; trips in the order they first appear.
struct TripRows {
    std::vector<int> ids;
    std::vector<std::vector<std::size_t>> rows;
};

TripRows group_trips(const MatchPoints& points) {
    const std::size_t n = points.size();
    if (points.x.size() != n || points.y.size() != n || (!points.time.empty() && points.time.size() != n))
        refuse("the point columns must have equal lengths");
    TripRows trips;
    std::unordered_map<int, std::size_t> position;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(points.x[i]) || !std::isfinite(points.y[i]))
            refuse("point " + std::to_string(i) + " has a coordinate that is not finite");
        if (!points.time.empty() && !std::isfinite(points.time[i]))
            refuse("point " + std::to_string(i) + " has a time that is not finite");
        auto [slot, added] = position.emplace(points.trip[i], trips.ids.size());
        if (added) {
            trips.ids.push_back(points.trip[i]);
            trips.rows.emplace_back();
        }
        std::vector<std::size_t>& rows = trips.rows[slot->second];
        if (!points.time.empty() && !rows.empty() && points.time[i] < points.time[rows.back()])
            refuse("time decreases within trip " + std::to_string(points.trip[i]) + " at point " + std::to_string(i));
        rows.push_back(i);
    }
    for (std::size_t t = 0; t < trips.ids.size(); ++t)
        if (trips.rows[t].size() < 2)
            refuse("trip " + std::to_string(trips.ids[t]) + " has a single point: a trip needs two or more");
    return trips;
}

using Tables = DenseTables<false, false>;  // a heap: its next key is known before a node is taken

// A lower bound of the cost from a node to the nearest of a step's targets: the least weight per
// metre times the straight line to the nearest target, shrunk by a hair so that rounding never
// lifts it above the true rest of the way. Worked out once per node for all the searches of a
// step, which share their targets.
class RestBound {
public:
    // Forgets the targets and the bounds worked out for them.
    void reset(const MatchNetwork& network) {
        network_ = &network;
        factor_ = network.least_weight_per_metre() * (1.0 - kBoundMargin);
        targets_.clear();
        known_.reset(network.node_count());
    }
    void add_target(int node) { targets_.push_back(network_->position(node)); }
    double operator()(int node) {
        const std::size_t i = static_cast<std::size_t>(node);
        if (known_.has(i)) return known_[i];
        const PlanePoint p = network_->position(node);
        double nearest = kInfinity;  // squared
        for (const PlanePoint& t : targets_)
            nearest = std::min(nearest, (p.x - t.x) * (p.x - t.x) + (p.y - t.y) * (p.y - t.y));
        const double bound = factor_ * std::max(0.0, std::sqrt(nearest) * (1.0 - kBoundMargin) - kBoundMargin);
        known_.set(i, bound);
        return bound;
    }

private:
    const MatchNetwork* network_ = nullptr;
    double factor_ = 0.0;
    std::vector<PlanePoint> targets_;
    StampedTable<double> known_;
};

// Tables of a search towards a step's targets (A*): the distances are a DenseScratch's, the queue
// is keyed by distance plus the RestBound. The bound is consistent (it falls by no more than an
// arc costs over the ground the arc covers), so a node leaves the queue with its final distance,
// and a target of distance d leaves before any key past d: a search stopped at the first key past
// a limit has the same targets within the limit, at the same distances, as a plain one.
class GuidedTables {
public:
    GuidedTables(DenseScratch& scratch, RestBound& rest, std::size_t node_count) : scratch_(scratch), rest_(rest) {
        scratch_.heap.reset(node_count);
    }
    bool empty() const { return scratch_.heap.empty(); }
    int take() { return scratch_.heap.pop(); }
    // The key of the node taken next: its distance plus its bound.
    double next_distance() {
        const int next = scratch_.heap.top();
        return scratch_.distance(next) + rest_(next);
    }
    double distance(int i) const { return scratch_.distance(i); }
    bool improves(int v, double distance) const { return scratch_.distance(v) > distance; }
    void seed(int i, double distance) { reach(i, i, distance); }
    void reach(int, int v, double distance) {
        scratch_.set_distance(v, distance);
        scratch_.heap.push_or_decrease(v, distance + rest_(v));
    }

private:
    DenseScratch& scratch_;
    RestBound& rest_;
};

// A search of one step: its start node, the tail whose arc back from it costs u_turn_penalty more
// (-1: none), and how far it settled.
struct SearchKey {
    int start;
    int penalised;
    double limit;
};

// One worker's tables, reused from trip to trip.
struct TripScratch {
    DenseScratch search;
    StampedTable<int> target_slot;  // dense index -> its place among a search's targets
    std::vector<Candidate> candidates;  // of every point of the piece, point after point
    std::vector<std::size_t> first_candidate;  // per point of the piece, and one past the last
    std::vector<int> came_from;  // per candidate: the best candidate of the point before, or -1
    std::vector<double> score, next_score;
    std::vector<int> targets;  // dense indices
    RestBound rest;  // towards the targets
    std::vector<double> target_cost;  // per (search, target)
    std::vector<SearchKey> searches;  // of one step, numbered as their rows of target_cost
    std::vector<std::size_t> order;  // the earlier point's candidates, most likely first
    std::vector<Candidate> found;  // of the point being added
    std::vector<Candidate> pair_target;
    std::vector<int> next_came_from;
};

// Puts a search's tables back however it ends.
class SearchLease {
public:
    SearchLease(DenseScratch& scratch, std::size_t nodes) : scratch_(scratch) { scratch_.begin(nodes, true); }
    ~SearchLease() { scratch_.end(); }
    SearchLease(const SearchLease&) = delete;
    SearchLease& operator=(const SearchLease&) = delete;

private:
    DenseScratch& scratch_;
};

class TripMatcher {
public:
    TripMatcher(const MatchNetwork& network, const MatchParameters& parameters, TripScratch& scratch)
        : network_(network), parameters_(parameters), s_(scratch) {}

    // Matches the rows of one trip: writes their points and the trip's pieces.
    void match(const MatchPoints& points, const std::vector<std::size_t>& rows, std::vector<MatchedPoint>& matched,
               std::vector<std::vector<int>>& pieces) {
        points_ = &points;
        piece_rows_.clear();
        s_.candidates.clear();
        s_.first_candidate.assign(1, 0);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const PlanePoint point{points.x[rows[k]], points.y[rows[k]]};
            network_.candidates(point, parameters_.radius, parameters_.max_candidates, s_.found);
            if (s_.found.empty()) {
                close_piece(matched, pieces);
                continue;
            }
            if (!piece_rows_.empty() && !step(piece_rows_.back(), rows[k])) close_piece(matched, pieces);
            if (piece_rows_.empty()) start_piece();
            add_point(rows[k]);
        }
        close_piece(matched, pieces);
    }

private:
    PlanePoint point_at(std::size_t row) const { return {points_->x[row], points_->y[row]}; }
    double emission(const Candidate& c) const {
        const double z = c.distance / parameters_.sigma;
        return -0.5 * z * z;
    }
    std::size_t last_first() const { return s_.first_candidate[s_.first_candidate.size() - 2]; }

    void start_piece() {
        s_.candidates.clear();
        s_.first_candidate.assign(1, 0);
        s_.came_from.clear();
        s_.score.clear();
        for (const Candidate& c : s_.found) {
            s_.score.push_back(emission(c));
            s_.came_from.push_back(-1);
        }
    }
    // Appends the point whose candidates are s_.found, scored in s_.score.
    void add_point(std::size_t row) {
        piece_rows_.push_back(row);
        s_.candidates.insert(s_.candidates.end(), s_.found.begin(), s_.found.end());
        s_.first_candidate.push_back(s_.candidates.size());
    }

    // Scores s_.found (the candidates of row `to`) from the last point of the piece (row `from`);
    // false when no candidate can be reached from any of the last point's, the piece ending there.
    // The earlier candidates are taken most likely first, and each one's search stops where no
    // route could still beat the best score a later candidate already has, or come within kBeam of
    // the step's best: the scores are those of searches to the cut-off, for a fraction of the work,
    // but for pairs e^kBeam times less likely than the best, which are let go.
    bool step(std::size_t from, std::size_t to) {
        const std::size_t first = last_first();
        const std::size_t count = s_.candidates.size() - first;
        const PlanePoint a = point_at(from), b = point_at(to);
        const double straight = std::hypot(b.x - a.x, b.y - a.y);
        const double cut_off = parameters_.cut_off_factor * straight + parameters_.slack();
        mark_targets(s_.found);
        std::vector<double>& best = s_.next_score;  // without the emission until the end
        best.assign(s_.found.size(), kImpossible);
        std::vector<int>& came_from = s_.next_came_from;
        came_from.assign(s_.found.size(), -1);
        const double* previous_score = s_.score.data() + (s_.score.size() - count);
        std::vector<std::size_t>& order = s_.order;
        order.clear();
        for (std::size_t i = 0; i < count; ++i)
            if (previous_score[i] != kImpossible) order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [previous_score](std::size_t i, std::size_t j) { return previous_score[i] > previous_score[j]; });
        double leader = kImpossible;  // the best score with emission of this step so far
        for (std::size_t i : order) {
            const Candidate& from_candidate = s_.candidates[first + i];
            const MatchLink& link = network_.link(from_candidate.link);
            // A route reaching b's tail past `limit` costs more than this: it scores below best[j],
            // or kBeam below the leader.
            const double rest_of_link = link.weight * (1.0 - from_candidate.fraction);
            double limit = kImpossible;
            for (std::size_t j = 0; j < best.size(); ++j) {
                const double in_beam = leader == kImpossible ? kInfinity
                                       : previous_score[i] + emission(s_.found[j]) - (leader - kBeam);
                const double above_best = best[j] == kImpossible ? kInfinity : previous_score[i] - best[j];
                limit = std::max(limit, straight - rest_of_link + parameters_.beta * std::min(in_beam, above_best));
            }
            limit = std::min(limit, cut_off);
            const int costs = limit >= 0.0 ? costs_from(link, limit) : kNoSearch;
            for (std::size_t j = 0; j < s_.found.size(); ++j) {
                const double cost = route_cost(from_candidate, costs, s_.found[j]);
                if (!is_path_cost(cost)) continue;
                const double total = previous_score[i] - std::abs(cost - straight) / parameters_.beta;
                const int candidate = static_cast<int>(first + i);
                // Ties go to the earlier candidate, whatever order they were scored in.
                if (total > best[j] || (total == best[j] && candidate < came_from[j])) {
                    best[j] = total;
                    came_from[j] = candidate;
                    leader = std::max(leader, total + emission(s_.found[j]));
                }
            }
        }
        bool reached = false;
        for (std::size_t j = 0; j < s_.found.size(); ++j) {
            if (best[j] == kImpossible) continue;
            reached = true;
            best[j] += emission(s_.found[j]);
        }
        if (!reached) return false;
        s_.score.insert(s_.score.end(), best.begin(), best.end());
        s_.came_from.insert(s_.came_from.end(), came_from.begin(), came_from.end());
        return true;
    }

    // The tail of `link` when the route from its head would turn straight back onto the reverse
    // link (which then costs u_turn_penalty more), else -1.
    int turning_back_tail(const MatchLink& link) const {
        int reverse = -1;
        network_.rows().for_each_arc(static_cast<std::size_t>(link.head), [&](int head, double) {
            if (head == link.tail) reverse = head;
        });
        return reverse;
    }

    // Makes the tails of `to` the targets of the searches to come, forgetting earlier searches.
    void mark_targets(const std::vector<Candidate>& to) {
        s_.targets.clear();
        s_.target_slot.reset(network_.node_count());
        s_.rest.reset(network_);
        for (const Candidate& c : to) {
            const int tail = network_.link(c.link).tail;
            if (s_.target_slot.has(static_cast<std::size_t>(tail))) continue;
            s_.target_slot.set(static_cast<std::size_t>(tail), static_cast<int>(s_.targets.size()));
            s_.targets.push_back(tail);
            s_.rest.add_target(tail);
        }
        s_.searches.clear();
        s_.target_cost.clear();
    }

    static constexpr int kNoSearch = -1;
    // The number of a search from the head of `link` that settled every target up to `limit` (a
    // search of the same start and turn rule run as far is reused); its costs to the targets are
    // in s_.target_cost, +infinity for those it did not settle.
    int costs_from(const MatchLink& link, double limit) {
        const std::size_t targets = s_.targets.size();
        const SearchKey key{link.head, turning_back_tail(link), limit};
        std::size_t k = 0;
        while (k < s_.searches.size() && !(s_.searches[k].start == key.start && s_.searches[k].penalised == key.penalised))
            ++k;
        if (k < s_.searches.size() && s_.searches[k].limit >= limit) return static_cast<int>(k);
        if (k == s_.searches.size()) {
            s_.searches.push_back(key);
            s_.target_cost.resize(s_.target_cost.size() + targets);
        }
        s_.searches[k].limit = limit;
        SearchLease lease(s_.search, network_.node_count());
        GuidedTables tables(s_.search, s_.rest, network_.node_count());
        search(tables, key.start, key.penalised, limit, targets, -1);
        for (std::size_t t = 0; t < targets; ++t) {
            const double d = s_.search.distance(s_.targets[t]);
            s_.target_cost[k * targets + t] = d <= limit ? d : kInfinity;
        }
        return static_cast<int>(k);
    }

    // A search from `start` (the arc back to `penalised`, if any, costing u_turn_penalty more)
    // that stops once `targets` targets (marked in s_.target_slot) are settled, or `target` when
    // that is not -1, or the next key exceeds `limit`. Records predecessors.
    template <typename SearchTables>
    void search(SearchTables& tables, int start, int penalised, double limit, std::size_t targets, int target) {
        DenseSearch<SearchTables> run(tables, network_.rows());
        DenseScratch& scratch = s_.search;
        auto relaxed = [&scratch](int u, int v) { scratch.set_predecessor(v, u); };
        run.seed(start, 0.0);
        std::size_t left = targets;
        while (!run.done()) {
            if (run.next_distance() > limit) break;
            const int u = run.take();
            poll_.step();
            if (target >= 0 ? u == target : (s_.target_slot.has(static_cast<std::size_t>(u)) && --left == 0)) break;
            const double d = run.distance(u);
            if (u == start && penalised >= 0) {
                run.relax_row(u, d, relaxed, [penalised](int v) { return v != penalised; });
                network_.rows().for_each_arc(static_cast<std::size_t>(u), [&](int head, double weight) {
                    if (head != penalised) return;
                    const std::array<DenseArc, 1> turn{DenseArc(head, weight + parameters_.u_turn_penalty)};
                    run.relax_arcs(u, d, turn, relaxed);
                });
            } else {
                run.relax_row(u, d, relaxed);
            }
        }
    }

    // How a route goes from candidate a to candidate b.
    enum class Way { along_link, through_network };
    // The cost of the route from `a` (whose search is number `costs`, or kNoSearch) to `b`,
    // +infinity for none, and which way it goes.
    double route_cost(const Candidate& a, int costs, const Candidate& b, Way* way = nullptr) const {
        const MatchLink& la = network_.link(a.link);
        const MatchLink& lb = network_.link(b.link);
        double along = kInfinity;
        if (a.link == b.link) {
            if (b.fraction >= a.fraction) {
                if (way) *way = Way::along_link;
                return la.weight * (b.fraction - a.fraction);  // no route round the block is shorter
            }
            if ((a.fraction - b.fraction) * la.length <= parameters_.backward_tolerance())
                along = la.weight * (a.fraction - b.fraction);
        }
        double network = kInfinity;
        if (costs != kNoSearch) {
            const std::size_t t = static_cast<std::size_t>(s_.target_slot[static_cast<std::size_t>(lb.tail)]);
            network = s_.target_cost[static_cast<std::size_t>(costs) * s_.targets.size() + t];
        }
        if (is_path_cost(network)) {
            network += la.weight * (1.0 - a.fraction) + lb.weight * b.fraction;
            if (lb.tail == la.head && lb.head == la.tail) network += parameters_.u_turn_penalty;
        }
        if (way) *way = along <= network ? Way::along_link : Way::through_network;
        return std::min(along, network);
    }

    // Backtracks the piece: its points' matches and its route, appended to `pieces`.
    void close_piece(std::vector<MatchedPoint>& matched, std::vector<std::vector<int>>& pieces) {
        if (piece_rows_.empty()) return;
        const std::size_t points = piece_rows_.size();
        const std::size_t last = s_.first_candidate[points - 1];
        std::size_t best = last;
        for (std::size_t c = last; c < s_.candidates.size(); ++c)
            if (s_.score[c] > s_.score[best]) best = c;
        std::vector<std::size_t> chosen(points);
        for (std::size_t k = points; k-- > 0;) {
            chosen[k] = best;
            if (k > 0) best = static_cast<std::size_t>(s_.came_from[best]);
        }
        for (std::size_t k = 0; k < points; ++k) {
            const Candidate& c = s_.candidates[chosen[k]];
            matched[piece_rows_[k]] = {c.link, c.fraction * network_.link(c.link).length, c.distance};
        }
        pieces.push_back(route_of(chosen));
        piece_rows_.clear();
    }

    // The node ids of the route through the chosen candidates.
    std::vector<int> route_of(const std::vector<std::size_t>& chosen) {
        const MatchLink& first = network_.link(s_.candidates[chosen[0]].link);
        std::vector<int> route{network_.node_id(first.tail), network_.node_id(first.head)};
        std::vector<int> path;
        for (std::size_t k = 1; k < chosen.size(); ++k) {
            const Candidate a = s_.candidates[chosen[k - 1]];
            const Candidate b = s_.candidates[chosen[k]];
            const PlanePoint pa = point_at(piece_rows_[k - 1]), pb = point_at(piece_rows_[k]);
            if (!network_path(a, b, std::hypot(pb.x - pa.x, pb.y - pa.y), path)) continue;
            for (int node : path) route.push_back(network_.node_id(node));
            route.push_back(network_.node_id(network_.link(b.link).head));
        }
        return route;
    }

    // The nodes after a's head up to b's tail of the route that scored a -> b, when it leaves a's
    // link; false when it stays on it.
    bool network_path(const Candidate a, const Candidate b, double straight, std::vector<int>& path) {
        if (a.link == b.link && b.fraction >= a.fraction) return false;
        // The scoring's search for this one pair, to the cut-off.
        s_.pair_target.assign(1, b);
        mark_targets(s_.pair_target);
        const MatchLink& la = network_.link(a.link);
        const int costs = costs_from(la, parameters_.cut_off_factor * straight + parameters_.slack());
        Way way;
        route_cost(a, costs, b, &way);
        if (way == Way::along_link) return false;
        const int start = la.head, end = network_.link(b.link).tail;
        path.clear();
        SearchLease lease(s_.search, network_.node_count());
        Tables tables(s_.search, network_.weight_name());
        search(tables, start, s_.searches[0].penalised, kInfinity, 0, end);
        for (int node = end; node != start; node = s_.search.predecessor(node)) path.push_back(node);
        std::reverse(path.begin(), path.end());
        return true;
    }

    const MatchNetwork& network_;
    const MatchParameters& parameters_;
    TripScratch& s_;
    const MatchPoints* points_ = nullptr;
    std::vector<std::size_t> piece_rows_;
    // Counts settled nodes across the trip's searches, most of which settle a few hundred: a long
    // trip still sees Ctrl-C (or its batch's stop) within milliseconds.
    interrupt::Poll poll_;
};

}  // namespace

void MatchParameters::check() const {
    check_positive(sigma, "sigma");
    check_positive(beta, "beta");
    check_positive(radius, "radius");
    if (max_candidates == 0) refuse("max_candidates must be at least 1");
    check_positive(cut_off_factor, "cut_off_factor");
    if (!(u_turn_penalty >= 0.0 && u_turn_penalty <= kMaxFiniteCost))
        refuse("u_turn_penalty must be a finite number of metres, 0 or more, not " + std::to_string(u_turn_penalty));
}

MapMatcher::MapMatcher(std::shared_ptr<const MatchNetwork> network, MatchParameters parameters)
    : network_(std::move(network)), parameters_(parameters) {
    parameters_.check();
}

MatchResult MapMatcher::match(const MatchPoints& points, std::size_t workers, progress::Counter& progress) const {
    const TripRows trips = group_trips(points);
    MatchResult result;
    result.points.resize(points.size());
    result.trips = trips.ids;
    result.pieces.resize(trips.ids.size());
    progress.set_total(trips.ids.size());
    ScratchPool<TripScratch> scratch;  // one set per worker, gone when the call returns
    batch::run(trips.ids.size(), workers, [&](std::size_t t) {
        auto lease = scratch.borrow();
        TripMatcher(*network_, parameters_, *lease).match(points, trips.rows[t], result.points, result.pieces[t]);
        progress.advance();
    });
    return result;
}
