# Entry points for people and CI. Every target installs what is missing first.
.PHONY: deps build test demo install clean bench fuzz

PREFIX ?= /usr/local
# Seconds each fuzz target runs for.
FUZZ_SECONDS ?= 60

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset release
	cmake --build --preset release

test: deps
	cmake --preset release
	cmake --build --preset release-all
	ctest --preset release

demo: build
	cmake --build --preset release-all --target orvo-standin
	@bash scripts/demo.sh build/release

# An optimised build without tests; the program and its shell completions
# go under $(PREFIX) (DESTDIR is honoured for staged installs).
install: deps
	cmake --preset dist
	cmake --build --preset dist
	cmake --install build/dist --prefix $(PREFIX)

bench: build
	cmake --build --preset release-all
	@bash bench/run.sh

fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh

clean:
	rm -rf build
