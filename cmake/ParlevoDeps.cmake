# Third-party libraries, found once for every module.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(GTest REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
if(PARLEVO_BENCH)
  find_package(benchmark QUIET)
endif()

# Boost.Asio / Beast are header-only here; this target carries their settings.
add_library(parlevo_asio INTERFACE)
target_link_libraries(parlevo_asio INTERFACE Boost::headers Threads::Threads OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(parlevo_asio INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)

# pkg-config libraries; each module asks for what it needs by these imported targets.
function(parlevo_pkg name)
  pkg_check_modules(${name} QUIET IMPORTED_TARGET ${ARGN})
endfunction()
parlevo_pkg(GTK3 gtk+-3.0)
parlevo_pkg(WEBKIT webkit2gtk-4.1)
parlevo_pkg(APPINDICATOR ayatana-appindicator3-0.1)
parlevo_pkg(KEYBINDER keybinder-3.0)
parlevo_pkg(LIBNOTIFY libnotify)
parlevo_pkg(LIBSECRET libsecret-1)
parlevo_pkg(PULSE libpulse)
parlevo_pkg(FFMPEG libavformat libavcodec libswresample libavutil)
parlevo_pkg(SWSCALE libswscale)
parlevo_pkg(SPEEXDSP speexdsp)
parlevo_pkg(LIBARCHIVE libarchive)
parlevo_pkg(ONIG oniguruma)
# Oniguruma's library also defines regcomp, regexec, regfree and regerror (its
# POSIX layer). Loaded ahead of the C library, those stand in for the C
# library's in every other library of the process (the GL driver reads its
# settings with them); under AddressSanitizer, which sends regexec to the C
# library by symbol version and regcomp to the first definition, the two do not
# fit and the program hangs as it opens the display. Wherever Oniguruma is
# linked, the C library is named first, so its functions are the ones found.
if(TARGET PkgConfig::ONIG)
  set_property(TARGET PkgConfig::ONIG APPEND PROPERTY INTERFACE_LINK_OPTIONS
               "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
endif()
parlevo_pkg(BROTLI libbrotlienc libbrotlidec)
parlevo_pkg(ICU icu-uc)
