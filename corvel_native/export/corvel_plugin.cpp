/*
 * Forwards both exported C entry points to registerCorvel with the system services; a null
 * registrar does nothing.
 */
#include "corvel/corvel_plugin.h"

#include "corvel.h"

void CorvelRegisterWithRegistrar(tovrin::engine::PluginRegistrar* registrar) {
  if (registrar) tovrin::corvel_native::registerCorvel(*registrar, tovrin::corvel_native::PluginServices::system());
}

void CorvelCApiRegisterWithRegistrar(tovrin::engine::PluginRegistrar* registrar) {
  CorvelRegisterWithRegistrar(registrar);
}
