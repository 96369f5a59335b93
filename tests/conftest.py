import os

from hypothesis import HealthCheck, settings

# Property tests draw the same examples on every run (CI and local alike), with a bounded count;
# HYPOTHESIS_PROFILE=explore searches further with fresh random examples.
settings.register_profile(
    "ci",
    derandomize=True,
    max_examples=60,
    deadline=None,
    database=None,
    print_blob=True,
    suppress_health_check=[HealthCheck.too_slow],
)
settings.register_profile("explore", max_examples=2000, deadline=None)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "ci"))
