// The secret store's join to the host's plugin operations.
#include "host_core/plugin_ops.h"
#include "os/secret_store.h"

namespace velmora::secrets {

void register_secret_store() {
  register_plugin_op("plugin:secrets|get", op_get, true);
  register_plugin_op("plugin:secrets|set", op_set, true);
  register_plugin_op("plugin:secrets|delete", op_delete, true);
}

}  // namespace velmora::secrets
