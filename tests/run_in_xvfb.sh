#!/usr/bin/env bash
# Runs a command on a private Xvfb display with 24-bit colour (xvfb-run's
# default screen has 8 bits), for the tests that need a real window.
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
