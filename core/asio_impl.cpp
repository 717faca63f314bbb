// Asio's compiled part (BOOST_ASIO_SEPARATE_COMPILATION, core/CMakeLists.txt):
// its reactor, scheduler, socket and TLS functions are compiled here once
// instead of inline in every unit that includes an Asio header.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
