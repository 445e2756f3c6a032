# The two everyday commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: deps configure build run test clean

deps:
	bash scripts/install-deps.sh

# The tests build with warnings as errors (ZEPT_WERROR), whatever an earlier configure chose.
test: WERROR_FLAGS = -DZEPT_WERROR=ON

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) $(WERROR_FLAGS); \
	elif [ -n "$(WERROR_FLAGS)" ] && ! grep -q '^ZEPT_WERROR:BOOL=ON$$' $(BUILD_DIR)/CMakeCache.txt; then \
	  cmake $(BUILD_DIR) $(WERROR_FLAGS); \
	fi

build: configure
	cmake --build $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/zept

# Every test runs once; only a test that drives a real window or browser (ctest label "window") is
# run once more after a failure, and the retry is printed (scripts/run-tests.sh).
test: build
	bash scripts/run-tests.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
