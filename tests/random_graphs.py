"""Seeded random weighted digraphs for the oracle tests: the arcs, a ventrel graph and its
networkx twin."""

import random

import networkx as nx

import ventrel


def random_arcs(seed, nodes, edges, max_weight):
    """`edges` distinct arcs u -> v (u != v) over the nodes 0..nodes-1, integer weights 1..max_weight."""
    rng = random.Random(seed)
    arcs = {}
    while len(arcs) < edges:
        u, v = rng.sample(range(nodes), 2)
        arcs.setdefault((u, v), float(rng.randint(1, max_weight)))
    return arcs


def twin_graphs(arcs, weight="l", isolated=()):
    """The arcs as a ventrel graph and as a networkx DiGraph, which also holds the `isolated` nodes."""
    g = ventrel.GraphAlgorithmInterface()
    reference = nx.DiGraph()
    reference.add_nodes_from(isolated)
    for (u, v), w in arcs.items():
        g.add_edge(u, v, {weight: w})
        reference.add_edge(u, v, **{weight: w})
    return g, reference
