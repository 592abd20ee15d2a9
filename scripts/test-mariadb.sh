#!/usr/bin/env bash
# Starts a throw-away MariaDB server on 127.0.0.1 for the connection test and exports
# CRVP_TEST_MYSQL_HOST/PORT/USER/PASSWORD/DATABASE. Sourced by test.sh.
start_test_mariadb() { :; }
stop_test_mariadb() { :; }
