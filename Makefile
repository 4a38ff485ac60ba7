# The two commands of the README (demo, test) and `make env`; each builds what it needs first.
BUILD  ?= build
PYTHON ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || command -v python3)
CMAKE_FLAGS ?=
# Test processes: one a core by default; each has its own .NET runtime and counts its own handles.
# A file runs whole in one process, so a module's mail servers and the standard SMTPS port are its own.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build deps demo test env bench bench-storage bench-message bench-msg-rows bench-workloads clean

all: build

deps:
	@PYTHON=$(PYTHON) tools/ensure-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DPython3_EXECUTABLE=$(PYTHON) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

demo: build
	@. $(BUILD)/env.sh && $$PYTHON examples/demo.py

test: build
	$(BUILD)/tests/native/orvane_native_tests --gtest_brief=1
	. $(BUILD)/env.sh && ORVANE_BUILD_DIR=$(abspath $(BUILD)) $$PYTHON -m pytest -q -p no:cacheprovider -n $(JOBS) --dist loadfile tests

bench: build
	@. $(BUILD)/env.sh && ORVANE_BUILD_DIR=$(abspath $(BUILD)) $$PYTHON bench/bench_calls.py

# Writing a personal storage: 50,000 adds one by one, and mbox_to_pst of 5,000 messages.
bench-storage: build
	@. $(BUILD)/env.sh && ORVANE_BUILD_DIR=$(abspath $(BUILD)) $$PYTHON bench/bench_storage.py

bench-message: build
	@. $(BUILD)/env.sh && ORVANE_BUILD_DIR=$(abspath $(BUILD)) $$PYTHON bench/bench_message_load.py

# Memory per recipient row, attachment row and property of a loaded message container.
bench-msg-rows: build
	@. $(BUILD)/env.sh && ORVANE_BUILD_DIR=$(abspath $(BUILD)) $$PYTHON bench/bench_msg_rows.py

# Whole workloads beside the standard library and the trusted readers, in fresh processes.
bench-workloads: build
	@. $(BUILD)/env.sh && ORVANE_BUILD_DIR=$(abspath $(BUILD)) $$PYTHON bench/bench_workloads.py

# Shell lines for using the build from any shell: eval "$(make -s env)".
env:
	@$(MAKE) --no-print-directory build >&2
	@cat $(BUILD)/env.sh

clean:
	rm -rf $(BUILD)
