# The two everyday commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: deps configure build run test clean

deps:
	bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/zept

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$$(nproc)

clean:
	rm -rf $(BUILD_DIR)
