// Desktop notification permission.
import { invoke } from "./core";

export const isPermissionGranted = () => invoke<boolean>("plugin:notification|is_permission_granted");
export const requestPermission = () => invoke<string>("plugin:notification|request_permission");
