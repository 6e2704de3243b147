# Everything a person types. `make test` and `make run` install what is missing first.
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-asan
CMAKE_FLAGS += -DMIVO_SANITIZE=ON
else
BUILD_DIR ?= build
endif

CMAKE := cmake
CONFIGURE = $(CMAKE) -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(2)

.PHONY: deps configure build test run bench fuzz clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@$(call CONFIGURE,$(BUILD_DIR),$(CMAKE_FLAGS)) >/dev/null

build: configure
	@$(CMAKE) --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@./$(BUILD_DIR)/halvo/mivo $(ARGS)

bench: deps
	@$(call CONFIGURE,build-bench,-DMIVO_BENCH=ON -DMIVO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release) >/dev/null
	@$(CMAKE) --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do $$b; done

fuzz: deps
	@$(call CONFIGURE,build-fuzz,-DMIVO_FUZZ=ON -DMIVO_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++-16) >/dev/null
	@$(CMAKE) --build build-fuzz -j $(JOBS)
	@bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build build-asan build-bench build-fuzz
