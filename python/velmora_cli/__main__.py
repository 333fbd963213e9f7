import sys

from velmora_cli.main import main

sys.exit(main())
