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

# A test that fails is run once more before the run fails: the window and browser tests can still
# lose a race with a machine busy with other work (see the closing notes); a real fault fails twice.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$$(nproc) --repeat until-pass:2

clean:
	rm -rf $(BUILD_DIR)
