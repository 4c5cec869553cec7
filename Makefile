# Entry points for people and CI. Every target installs what is missing first.
.PHONY: deps build test demo install clean bench

PREFIX ?= /usr/local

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

clean:
	rm -rf build
