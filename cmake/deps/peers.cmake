# libsecret (the credential store over the Secret Service) and libcurl (HTTPS
# to OAuth and REST endpoints): used by the core and by the peer smoke tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
find_package(CURL REQUIRED)
list(APPEND PIMO_CORE_EXTRA_LIBS PkgConfig::LIBSECRET CURL::libcurl)
