"""str subclasses that the differential tests and the fuzz harness feed the
module: each must be read by its text alone, whatever it does to == and
hash()."""


class Sub(str):
    """A str subclass with str's own equality and hash."""


class AlwaysEqual(str):
    """Equal to everything; hashes as str does, so equal texts meet."""

    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


class OwnHash(str):
    """A hash of its own: a set or dict keeps it apart from the equal str."""

    def __hash__(self):
        return 1


SUBCLASSES = (Sub, AlwaysEqual, OwnHash)
