# Thin wrapper over CMake: `make` builds build/zarvo with its data files beside it and libzarvo, `make test` runs
# every test. `make install` (PREFIX, DESTDIR) puts the program in bin/, its data in share/zarvo/, the man page in
# share/man/man1/, libzarvo (shared and static) in lib/, its headers in include/zarvo/, zarvo.pc in
# lib/pkgconfig/ and the CMake package in lib/cmake/zarvo/; `make uninstall` removes what the last install from
# this build put there.
BUILD ?= build
ASAN_BUILD ?= build-asan
SCALAR_BUILD ?= build-scalar
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = archive_reader archive_layout trailer inverse_transform dictionary_loader round_trip recreate jpeg_model
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps test install uninstall sanitize tsan scalar fuzz clean format bench

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# What building and testing need and the machine lacks, from Debian's archive: apt-get as root, through
# sudo otherwise. DEPS_FLAGS=--fuzz adds what make fuzz needs.
deps:
	sh tools/install_deps $(DEPS_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# The install manifest lists every installed file by its path under the prefix; DESTDIR goes in front. share/zarvo,
# include/zarvo and lib/cmake/zarvo go with their files; under a DESTDIR the directories left empty go too, up to
# DESTDIR itself.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "$(BUILD)/install_manifest.txt: nothing installed from this build"; exit 1; }
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs -d '\n' rm -f
	rm -f $(BUILD)/install_manifest.txt
	@for d in share/zarvo include/zarvo lib/cmake/zarvo; do rmdir "$(DESTDIR)$(PREFIX)/$$d" 2>/dev/null || true; done
	@if [ -n "$(DESTDIR)" ]; then \
	  for d in bin share/man/man1 include lib/cmake lib/pkgconfig; do \
	    d="$(DESTDIR)$(PREFIX)/$$d"; \
	    while [ "$$d" != "$(DESTDIR)" ] && [ "$$d" != / ] && rmdir "$$d" 2>/dev/null; do d=$$(dirname "$$d"); done; \
	  done; \
	  rmdir "$(DESTDIR)" 2>/dev/null || true; \
	fi

sanitize:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer over the runs that use workers: packing and unpacking in blocks at 2 and 4 workers,
# library jobs on several threads at once, and the compact layout read from a pipe.
TSAN_TESTS = Library.*:BlockForm.SameArchive*:BlockForm.ADamagedBlockCosts*:SharedDictionaries.*:Goldens/*blocks_level0:Goldens/*blocks_level1:Goldens/*blocks_compact1:Pipes.CompactLayout*
tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 exitcode=66" ./zarvo_tests --gtest_filter='$(TSAN_TESTS)'

# The vector kernels off: every test, golden archives included, must pass with the scalar forms alone.
scalar:
	cmake -S . -B $(SCALAR_BUILD) -DCMAKE_BUILD_TYPE=Release -DZARVO_SCALAR=ON $(CMAKE_FLAGS)
	cmake --build $(SCALAR_BUILD) -j $(JOBS)
	cd $(SCALAR_BUILD) && ctest --output-on-failure -j $(JOBS)

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS from the seeds in fuzz/corpus;
# new inputs and crash files go to $(FUZZ_BUILD)/corpus-* and $(FUZZ_BUILD)/artifacts-*.
fuzz:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_FUZZ=ON -DZARVO_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus-$$t $(FUZZ_BUILD)/artifacts-$$t; \
	  $(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 -timeout=30 -print_final_stats=1 \
	    -artifact_prefix=$(CURDIR)/$(FUZZ_BUILD)/artifacts-$$t/ $(FUZZ_BUILD)/corpus-$$t fuzz/corpus/$$t; \
	done

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

bench: all
	bench/run $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(SCALAR_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
