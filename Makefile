# The two commands: `make run` and `make test`. `make test SAN=1` uses the
# AddressSanitizer + UndefinedBehaviorSanitizer build; `make format` formats
# every tracked C++ file.
JOBS  ?= $(shell nproc)
BUILD ?= build/$(if $(SAN),san,release)
# Compiler cache hits across checkouts in other folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CMAKE_FLAGS := -G Ninja -DPARLEVO_WERROR=$(if $(CI),ON,OFF) $(if $(SAN),-DPARLEVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug,)

.PHONY: run test deps build format

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-app $(BUILD)

test: build
	@JOBS=$(JOBS) scripts/run-tests $(BUILD)

format:
	@git ls-files -z --cached --others --exclude-standard -- '*.h' '*.hpp' '*.cpp' '*.cc' | xargs -0 -r clang-format -i
