"""Valhalla's map matcher (pyvalhalla) on the benchmark's networks.

Tiles are built offline with the `valhalla_build_tiles` binary that the pyvalhalla wheel ships, from
the OSM PBF that `networks.write_osm_pbf` writes, so Valhalla sees the same roads as ventrel. Each
trace goes through `trace_attributes` with `shape_match: map_snap`; its matched edges come back as
(way id, shape span), and since every way is one road segment, the way id names the road and the
span's direction names which of the road's two links was driven.
"""

from __future__ import annotations

import json
import subprocess
from pathlib import Path

import numpy as np

from .networks import Network, project, write_osm_pbf

PRECISION = 1e6  # polyline6


def build_tiles(network: Network, workdir: Path) -> Path:
    """Writes the network's PBF and Valhalla's tiles under workdir; returns the config file."""
    import valhalla
    from valhalla import get_config

    tile_dir = workdir / "valhalla_tiles"
    tile_dir.mkdir(parents=True, exist_ok=True)
    pbf = workdir / f"{network.name}.osm.pbf"
    write_osm_pbf(network, pbf)
    config = get_config(tile_extract="", tile_dir=tile_dir)
    config_path = workdir / "valhalla.json"
    config_path.write_text(json.dumps(config))
    binary = Path(valhalla.__file__).parent / "bin" / "valhalla_build_tiles"
    subprocess.run([str(binary), "-c", str(config_path), str(pbf)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return config_path


def decode_polyline6(encoded: str) -> np.ndarray:
    """(lon, lat) rows of an encoded polyline of precision 6."""
    values, shift, result = [], 0, 0
    for ch in encoded.encode():
        b = ch - 63
        result |= (b & 0x1F) << shift
        shift += 5
        if b < 0x20:
            values.append(~(result >> 1) if result & 1 else result >> 1)
            shift, result = 0, 0
    coords = np.cumsum(np.array(values, dtype=np.int64).reshape(-1, 2), axis=0) / PRECISION
    return coords[:, ::-1]


class ValhallaMatcher:
    def __init__(self, network: Network, config_path: Path, sigma: float, radius: float) -> None:
        from valhalla import Actor

        self.network = network
        self.actor = Actor(str(config_path))
        self.sigma, self.radius = sigma, radius
        road, reverse = network.roads()
        self.forward_link = np.full(road.max() + 1, -1)
        self.backward_link = np.full(road.max() + 1, -1)
        self.forward_link[road[~reverse]] = np.nonzero(~reverse)[0]
        self.backward_link[road[reverse]] = np.nonzero(reverse)[0]
        self.failures = 0

    def request(self, lon: np.ndarray, lat: np.ndarray) -> dict:
        return {
            "shape": [{"lon": float(x), "lat": float(y)} for x, y in zip(lon, lat)],
            "costing": "auto",
            "shape_match": "map_snap",
            "trace_options": {"gps_accuracy": self.sigma, "search_radius": self.radius},
            "filters": {"attributes": ["edge.way_id", "edge.begin_shape_index", "edge.end_shape_index", "shape"],
                        "action": "include"},
        }

    def match(self, lon: np.ndarray, lat: np.ndarray) -> list[int]:
        try:
            answer = self.actor.trace_attributes(self.request(lon, lat))
        except RuntimeError:  # "no suitable edges", "map match algorithm failed": nothing matched
            self.failures += 1
            return []
        shape = project(*decode_polyline6(answer["shape"]).T, self.network.origin)
        links = []
        for edge in answer.get("edges", []):
            road = edge["way_id"] - 1
            step = shape[edge["end_shape_index"]] - shape[edge["begin_shape_index"]]
            if not step.any():  # a piece of no length (the trace starts or ends on a node): no direction
                continue
            forward = self.forward_link[road]
            along = self.network.xy[self.network.link_to[forward]] - self.network.xy[self.network.link_from[forward]]
            link = forward if step @ along >= 0 else self.backward_link[road]
            if link >= 0 and (not links or links[-1] != link):
                links.append(int(link))
        return links
