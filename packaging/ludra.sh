#!/bin/sh
# The program lives with its package under /usr/lib/ludra.
exec /usr/lib/ludra/ludra-app "$@"
