"""The column kept for ventrel's own matcher, filled once the module has a `MapMatcher`.

Until then `run_native` answers None and the benchmark leaves the column out. The call below is
the shape the benchmark expects (links and node coordinates in, one link sequence per trace out);
adjust it to the matcher's real signature when it lands.
"""

from __future__ import annotations

from .networks import Network


def available() -> bool:
    import ventrel

    return hasattr(ventrel, "MapMatcher")


def run_native(network: Network, traces, sigma: float = 5.0, radius: float = 50.0) -> list[list[int]] | None:
    """Matched link ids of each trace, or None when ventrel has no MapMatcher yet."""
    if not available():
        return None
    import ventrel

    matcher = ventrel.MapMatcher(network.link_from, network.link_to, network.link_length, network.xy)
    return [list(matcher.match(trace.xy, sigma=sigma, radius=radius)) for trace in traces]
