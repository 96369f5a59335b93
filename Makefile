# Set-up on a fresh machine: a CPython 3.12 virtual environment, the runtime and test
# dependencies, and an incremental build of the extension (CMake keeps build/ between runs).
VENV    := .venv
PY      := $(VENV)/bin/python
PIP     := $(PY) -m pip
STAMP   := $(VENV)/.deps-stamp
SOURCES := $(shell find src include -name '*.cpp' -o -name '*.h') CMakeLists.txt pyproject.toml
BUILT   := $(VENV)/.build-stamp

# python3.12 on PATH when it runs, else pyenv's newest 3.12.
PYTHON312 := $(shell \
  if python3.12 --version >/dev/null 2>&1; then command -v python3.12; \
  elif command -v pyenv >/dev/null 2>&1; then \
    v=$$(pyenv versions --bare 2>/dev/null | grep -E '^3\.12(\.[0-9]+)?$$' | sort -V | tail -n 1); \
    [ -n "$$v" ] && echo "$$(pyenv root)/versions/$$v/bin/python3.12"; \
  fi)

.PHONY: all demo test bench sanitize clean

all: $(BUILT)

$(STAMP): pyproject.toml
	@test -n "$(PYTHON312)" || { echo "CPython 3.12 not found (python3.12 on PATH or pyenv)"; exit 1; }
	test -x $(PY) || $(PYTHON312) -m venv $(VENV)
	$(PIP) install -q --upgrade pip
	$(PIP) install -q "scikit-build-core>=0.10" "pybind11>=2.13,<2.14" numpy pandas pytest hypothesis networkx
	touch $@

$(BUILT): $(STAMP) $(SOURCES)
	$(PIP) install -q --no-build-isolation --no-deps .
	touch $@

demo: $(BUILT)
	$(PY) examples/quickstart.py

test: $(BUILT)
	$(PY) -m pytest -q

# `make bench BENCH_FLAGS=--quick` for a shorter run with fewer repetitions.
BENCH_FLAGS ?=

bench: $(BUILT)
	$(PIP) install -q scipy igraph rustworkx
	$(PY) bench/build_graph.py
	$(PY) bench/queries.py $(BENCH_FLAGS)
	$(PY) bench/od_kpaths.py $(BENCH_FLAGS)
	$(PY) bench/trajectory.py $(BENCH_FLAGS)

clean:
	rm -rf build $(VENV)
