# Sourced by the package tests: make_package BUILD_DIR VERSION WORK makes the
# Debian package with CPack as `make deb` does, into WORK, and sets $deb to it.
make_package() {
    cpack -G DEB --config "$1/CPackConfig.cmake" -B "$3" >"$3/cpack.log" 2>&1 ||
        fail "cpack: $(tail -5 "$3/cpack.log")"
    deb=$3/zandelorix_${2}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$3")"
}
