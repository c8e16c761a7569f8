# The two commands: `make run` and `make test`. `make test SAN=1` uses the
# AddressSanitizer + UndefinedBehaviorSanitizer build; `make format` formats
# every tracked C++ file.
JOBS  ?= $(shell nproc)
BUILD ?= build/$(if $(SAN),san,release)
# Compiler cache hits across checkouts in other folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# CI builds once from a fresh clone: warnings are errors, and debug information
# is file and line only (backtraces keep their lines; far less to compile and link).
CMAKE_FLAGS := -G Ninja -DPARLEVO_WERROR=$(if $(CI),ON,OFF) -DPARLEVO_DEBUG_INFO=$(if $(CI),lines,full) \
  $(if $(SAN),-DPARLEVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug,)

.PHONY: run test deps build format install uninstall boundary

# `make install` puts the program, its helpers, a menu entry and an icon
# under PREFIX (your own ~/.local by default, no root needed); `make
# uninstall` removes them again. NOBUILD=1 installs the build as it is.
PREFIX ?= $(HOME)/.local

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-app $(BUILD)

install: $(if $(NOBUILD),,build)
	@scripts/install-app install "$(BUILD)" "$(PREFIX)"

uninstall:
	@scripts/install-app uninstall "$(PREFIX)"

# The build is the first of the test run's timed stages.
test: deps
	@JOBS=$(JOBS) scripts/run-tests $(BUILD) $(MAKE) --no-print-directory build

# Writes the page's boundary module (ui/shared/boundary.generated.js) from the
# program's declarations of commands, records and settings.
boundary: build
	@$(BUILD)/src/bin/parlevo-boundary --write ui/shared/boundary.generated.js

format:
	@git ls-files -z --cached --others --exclude-standard -- '*.h' '*.hpp' '*.cpp' '*.cc' | xargs -0 -r clang-format -i
