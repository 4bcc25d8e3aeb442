# Shared by the project's commands; source it.
# Sets root, build and deps_dir, installing what is missing (setup.sh).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
deps_dir=$(bash "$root/scripts/setup.sh" | tail -n 1)

# configure_and_build [TARGET...]: the Windows build; every target without any.
configure_and_build() {
    cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DHALCYNE_DEPS_DIR="$deps_dir" >/dev/null
    if [ $# -gt 0 ]; then
        cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
    else
        cmake --build "$build" -j "$(nproc)"
    fi
}

# start_wine_session PREFIX: a fresh prefix for this shell, stopped on exit.
start_wine_session() {
    wine_prefix=$1
    bash "$root/Tests/wine-session.sh" start "$wine_prefix" >/dev/null
    trap 'bash "$root/Tests/wine-session.sh" stop "$wine_prefix" >/dev/null' EXIT
    export WINEPREFIX="$wine_prefix" WINEDEBUG=-all
}
