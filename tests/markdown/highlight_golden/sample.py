#!/usr/bin/env python3
"""Module docstring
over two lines."""
import os, sys
from typing import Optional

@decorator(arg=1)
class Thing(Base, metaclass=Meta):
    count: int = 0

    def __init__(self, name: str, *args, **kwargs) -> None:
        self.name = name  # a comment
        self.path = f"{os.getcwd()}/{name!r:>10}"
        self.raw = rb'\d+' + r"\w"

    async def fetch(self) -> Optional[bytes]:
        try:
            return await self.read(0x1F, 1_000, 3.14j)
        except (OSError, ValueError) as error:
            raise RuntimeError("failed") from error
        finally:
            pass

if __name__ == "__main__":
    print([x ** 2 for x in range(10) if x % 2], lambda y: y or None)
