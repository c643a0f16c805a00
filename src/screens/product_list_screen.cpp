#include "product_list_screen.h"
