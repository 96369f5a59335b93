"""Helpers of bench/map_matching.py: networks, traces, scoring and the matchers compared."""
