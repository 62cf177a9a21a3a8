"""What the application hands to each controller."""

from dataclasses import dataclass, field

from app.app_config import AppSettings


@dataclass
class UiServices:
    settings: AppSettings = field(default_factory=AppSettings)
    controllers: list = field(default_factory=list)

    def register_controller(self, controller) -> None:
        self.controllers.append(controller)
