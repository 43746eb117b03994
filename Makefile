# Quorrel: set-up, build, run and test on a Debian 12 machine.
#   make run    installs what is missing, builds, starts the desktop program
#   make test   installs what is missing, builds, runs every test (ctest)

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)

PACKAGES := cmake g++ make pkg-config libgtest-dev libbenchmark-dev \
  qt6-base-dev qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools libqt6test6 \
  xvfb xauth x11-apps \
  libtiff-dev libjpeg62-turbo-dev libjpeg-dev libpng-dev zlib1g-dev libgif-dev \
  libopenjp2-7-dev libraw-dev libavformat-dev libavcodec-dev libavutil-dev \
  libswscale-dev libjxr-dev libhwy-dev libcli11-dev nlohmann-json3-dev \
  clang libclang-rt-14-dev imagemagick libtiff-tools pngcheck ffmpeg \
  fonts-liberation adwaita-icon-theme \
  libsodium-dev libssl-dev libwebp-dev libheif-dev libjxl-dev \
  webp libheif-examples libjxl-tools

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build run test test-asan bench fuzz screenshot install package clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get -o DPkg::Lock::Timeout=900 \
	    install -y --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2"

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -x $(BUILD)/app/ui/quorrel ]; then \
	  exec $(BUILD)/app/ui/quorrel; \
	else \
	  echo "No display found: running a short quorrel-cli demonstration instead."; \
	  sh scripts/demo.sh $(BUILD)/cli/quorrel-cli; \
	fi

test: build test-asan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every test but the window's again under AddressSanitizer and UBSan: the
# readers of outside files and the engine above them must run clean there.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUORREL_CORE_ONLY=OFF \
	  -DQUORREL_BUILD_UI=OFF -DQUORREL_BUILD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORREL_BUILD_FUZZ=ON -DQUORREL_BUILD_UI=OFF -DQUORREL_BUILD_TESTS=OFF -DQUORREL_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# A picture of the real window in a short session (pictures in both lists,
# an encrypted picture in the view) for the README.
screenshot: build
	cmake --build $(BUILD) --target quorrel_session_screenshot
	QT_QPA_PLATFORM=offscreen $(BUILD)/app/ui/quorrel_session_screenshot docs/screenshot.png

install: build
	cmake --install $(BUILD)

# A Debian package in $(BUILD): sudo apt install ./$(BUILD)/quorrel_*.deb
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
