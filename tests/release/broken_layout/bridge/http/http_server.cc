// The server reaching up into the API: the layout check must refuse it.
#include "bridge/api/routes.h"
#include "bridge/http/http_server.h"
