"""Route accuracy by length, over the sets of directed links of the true and the matched route.

matched share = length of true links that were matched / length of the true route;
wrong share   = length of matched links not on the true route / length of the matched route.
Links count by their full length, once each.
"""

from __future__ import annotations

import numpy as np

from .networks import Network


def route_scores(network: Network, true_links, matched_links) -> tuple[float, float, float, float]:
    """(true length, correctly matched length, matched length, wrongly matched length)."""
    truth = np.unique(np.asarray(true_links, dtype=np.int64))
    matched = np.unique(np.asarray(matched_links, dtype=np.int64))
    right = np.intersect1d(truth, matched)
    wrong = np.setdiff1d(matched, truth)
    length = network.link_length
    return (float(length[truth].sum()), float(length[right].sum()),
            float(length[matched].sum()), float(length[wrong].sum()))


def summarise(network: Network, truths, matches) -> dict[str, float]:
    totals = np.zeros(4)
    for truth, matched in zip(truths, matches):
        totals += route_scores(network, truth, matched)
    true_len, right, matched_len, wrong = totals
    return {"matched_share": right / true_len if true_len else 0.0,
            "wrong_share": wrong / matched_len if matched_len else 0.0}
