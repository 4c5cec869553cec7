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

install: build
	install -D -m 0755 build/release/orvo $(DESTDIR)$(PREFIX)/bin/orvo

bench: build
	cmake --build --preset release-all
	@bash bench/run.sh

fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh

clean:
	rm -rf build
