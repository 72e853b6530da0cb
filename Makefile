# Entry points: setup, build, run, test, bench.
PROFILE ?= local
PRESET ?= debug
BUILD_DIR := build/$(PRESET)
export CI

.PHONY: setup build frontend native run test test-native test-web test-e2e bench clean

setup:
	@scripts/setup.sh

frontend:
	MARVEK_PROFILE=$(PROFILE) npm run build

native: frontend
	cmake --preset $(PRESET) -DMARVEK_PROFILE=$(PROFILE)
	cmake --build $(BUILD_DIR) -j$$(nproc)
	@ln -sfn $(PRESET)/apps/app-native/src-nimbo/marvek build/marvek
	@if [ -e $(BUILD_DIR)/tools/standin/standin ]; then ln -sfn $(PRESET)/tools/standin/standin build/standin-bin; fi

build: native

run: setup build
	@scripts/run.sh

test: setup build
	@scripts/test.sh

bench: setup build
	@scripts/bench.sh

clean:
	rm -rf build dist
