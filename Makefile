# Front end for the CMake build.  `make` builds the programs and libraries
# into $(BUILD), `make run` starts the console on the bundled server with the
# sample database, `make test` builds and runs every test through CTest.
# `make install` and `make deb` build in folders of their own, for the
# system's configuration folder $(CONF_DIR); `make bench` runs the
# benchmarks and writes their tables into docs/benchmarks.md.
# Each goal first installs the Debian packages it needs that are missing
# (scripts/setup.sh).
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
INSTALL_BUILD ?= build-install
PREFIX ?= /usr/local
CONF_DIR ?= /etc/urlstat
# Seconds each fuzz target runs for under `make fuzz`.
SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
SETUP := ./scripts/setup.sh

# The build's make runs below this one: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all programs run test test-asan fuzz install deb bench screenshots clean

# $(call configure,DIR,STAMP,ENV,CMAKE ARGS) configures DIR unless DIR/STAMP
# is there.  The stamps are written only after a configure that succeeded,
# so a failed one (a package was missing) is run again the next time.  What
# CMake prints goes to DIR/configure.log and is shown only on failure.
#   .configured        the programs (urlstat, urlstatd)
#   .configured-all    and what else libraries and packages allow (urlsql)
#   .configured-tests  and the tests and benchmarks
# A higher level writes the stamps below it; asking for a higher level than
# the stamps show configures again, which finds packages installed since.
define configure
	@if [ ! -f $(1)/$(2) ]; then \
	  echo "configuring $(1)/ (CMake's output: $(1)/configure.log)"; \
	  mkdir -p $(1) && rm -f $(1)/.configured*; \
	  if ! $(3) cmake -S . -B $(1) $(4) $(CMAKE_FLAGS) >$(1)/configure.log 2>&1; then \
	    cat $(1)/configure.log; exit 1; \
	  fi; \
	  touch $(1)/.configured; \
	  case $(2) in .configured-all|.configured-tests) touch $(1)/.configured-all ;; esac; \
	  case $(2) in .configured-tests) touch $(1)/.configured-tests ;; esac; \
	fi
endef

all:
	@$(SETUP) build
	$(call configure,$(BUILD),.configured-all,,-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	@cmake --build $(BUILD) -j $(JOBS)

# Only what the console and its server need, without the "Built target"
# lines: nothing is printed when both are up to date.
programs:
	@$(SETUP) run
	$(call configure,$(BUILD),.configured,,-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	@bash -o pipefail -c 'cmake --build $(BUILD) -j $(JOBS) --target urlstat urlstatd 2>&1 | \
	  { grep -v "^\[ *[0-9]*%\] Built target" || true; }'

run: programs
	@./scripts/run-console.sh $(BUILD)

test:
	@$(SETUP) test
	$(call configure,$(BUILD),.configured-tests,,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DURLSTAT_TESTS=ON)
	@cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	@$(SETUP) asan
	$(call configure,$(ASAN_BUILD),.configured-tests,CC=clang CXX=clang++,-DCMAKE_BUILD_TYPE=Debug -DDBCLIENT_SANITIZE=ON -DURLSTAT_TESTS=ON)
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

# Every libFuzzer target of fuzz/, built with clang in $(FUZZ_BUILD) and run
# for $(SECONDS) seconds each over its seed corpus on $(JOBS) processes.
# The sanitizer build's packages bring libFuzzer too.
fuzz:
	@$(SETUP) asan
	$(call configure,$(FUZZ_BUILD),.configured,CC=clang CXX=clang++,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBCLIENT_FUZZ=ON)
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	./fuzz/run.sh $(FUZZ_BUILD) $(SECONDS) $(JOBS)

# The programs, libraries, man pages and unit under $(PREFIX), and the
# configuration files in $(CONF_DIR) (those there already are kept), built
# to look for their configuration there and nowhere else.
install:
	@$(SETUP) build
	$(call configure,$(INSTALL_BUILD),.configured-all,,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DDBCLIENT_INST_DIR=$(CONF_DIR) -DURLSTAT_INSTALL_CONFIG=ON)
	@cmake --build $(INSTALL_BUILD) -j $(JOBS)
	cmake --install $(INSTALL_BUILD)

# build-deb/urlstat_VERSION_ARCH.deb and urlstat-dev_..., checked by lintian.
deb:
	@$(SETUP) deb
	./scripts/make-deb

# Every benchmark, its tables in docs/benchmarks.md written again from its
# output (with the date and machine it reports).
bench:
	@$(SETUP) test
	$(call configure,$(BUILD),.configured-tests,,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DURLSTAT_TESTS=ON)
	@cmake --build $(BUILD) -j $(JOBS)
	./scripts/bench-tables $(BUILD)

# docs/screenshot-console.png and docs/screenshot-report.png made again.
screenshots: all
	@$(SETUP) test
	./scripts/screenshots $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(INSTALL_BUILD) build-deb
