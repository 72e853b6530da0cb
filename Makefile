# Entry points: setup, build, run, test, bench, fuzz.
PROFILE ?= local
PRESET ?= debug
BUILD_DIR := build/$(PRESET)
export CI

.PHONY: setup build frontend native run test test-native test-web test-e2e bench fuzz clean production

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

# The app as people use it: the optimised build (tests keep the debug one behind build/marvek).
RUN_PRESET ?= release
run: setup frontend
	cmake --preset $(RUN_PRESET) -DMARVEK_PROFILE=$(PROFILE)
	cmake --build build/$(RUN_PRESET) -j$$(nproc) --target marvek standin
	@MARVEK_HOST=build/$(RUN_PRESET)/apps/app-native/src-nimbo/marvek \
	  MARVEK_STANDIN=build/$(RUN_PRESET)/tools/standin/standin scripts/run.sh

test: setup build
	@scripts/test.sh

# A release build of the production profile into build/production (README, "Production builds").
production: setup
	@scripts/build-production.sh

bench: setup build
	@scripts/bench.sh

# Fuzzes the parsers of outside input, FUZZ_SECONDS (default 60) per target.
fuzz: setup
	@scripts/fuzz.sh

clean:
	rm -rf build dist
