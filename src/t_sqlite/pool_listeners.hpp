// What the pool tells the modules that keep a connection of their own to the library file:
// each listener runs after clear_pooled_connections closed the idle connections (a library
// switch, a removal, a storage move), so that no connection outlives the file it was opened on.
#pragma once

namespace vyx::db {

void add_pool_clear_listener(void (*listener)());

}  // namespace vyx::db
