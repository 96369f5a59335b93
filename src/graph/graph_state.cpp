// The graph classes' states in the shared frame: the class byte opens the body, so that a state
// loads only into the class that wrote it.
#include "graph/graph_state.h"

#include "state/envelope.h"

namespace graph_state {

namespace {

// Puts a class byte ahead of each graph body when sealing and checks it on opening. Both
// directions share this one kind, so the magic, version and error wording they use cannot drift
// apart.
const state_io::StateKind kGraphState{
    "ventrelG", kFormatVersion, "not a ventrel graph state", "graph state ", "the graph"};

const char* class_name(GraphClass cls) {
    switch (cls) {
        case GraphClass::CGraph: return "CGraph";
        case GraphClass::GraphAlgorithms: return "GraphAlgorithms";
        case GraphClass::GraphAlgorithmInterface: return "GraphAlgorithmInterface";
        case GraphClass::GraphTavrin: return "GraphTavrin";
    }
    return "an unknown class";
}

// The byte comes raw from the state, so it may be outside the enum: 1 opened as CGraph reports
// GraphAlgorithms, 7 reports an unknown class. A new class needs the bound 3 raised.
void check_class(std::uint8_t saved_class, GraphClass cls) {
    if (saved_class == static_cast<std::uint8_t>(cls)) return;
    const auto saved = static_cast<GraphClass>(saved_class);
    throw kGraphState.fault("belongs to " + std::string(saved_class <= 3 ? class_name(saved) : "an unknown class") +
                            ", not to " + class_name(cls));
}

}  // namespace

std::string seal(GraphClass cls, const std::function<void(state_io::Writer&)>& write_body) {
    return state_io::seal(kGraphState, [cls, &write_body](state_io::Writer& out) {
        out.byte(static_cast<std::uint8_t>(cls));
        write_body(out);
    });
}

// The class is checked first, so read_body never parses another class's layout. It runs before the
// checksum is compared, so it must validate what it reads.
void open(std::string_view state, GraphClass cls, const std::function<void(state_io::Reader&)>& read_body) {
    state_io::open(state, kGraphState, [cls, &read_body](state_io::Reader& in) {
        check_class(in.byte(), cls);
        read_body(in);
    });
}

// Only builds the error; the caller throws it.
state_io::StateError corrupted(std::string_view what) { return kGraphState.corrupted(what); }

}  // namespace graph_state
